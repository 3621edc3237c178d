#!/usr/bin/env bash
# The data directory's file system is full before the program starts: the reading commands still
# read the history, and the program starts (read-only for now, and says why) instead of ending
# with "disk I/O error"; once space returns, copies are recorded again. Both with the files the
# program keeps beside its database, and without them (as another program may leave it).
# Needs a small tmpfs of its own, so it runs only where this user may mount one.
source "$VX_E2E_LIB"
e2e_setup

use_small_disk 3m

start_vellumix
copy_text "stored before the disk filled"
wait_until 10 db_is 1 "SELECT count(*) FROM clips" || fail "first clip not stored"
stop_vellumix

fill() {
  dd if=/dev/zero of="$FILLER" bs=4k oflag=append conv=notrunc 2>/dev/null || true
  [ "$(df --output=avail "$XDG_DATA_HOME" | tail -1 | tr -d ' ')" = 0 ] || fail "disk not full"
}

for round in "kept files" "database alone"; do
  if [ "$round" = "database alone" ]; then
    rm -f "$FILLER" "$DB-wal" "$DB-shm"
  fi
  fill
  "$VX_BIN" list >"$E2E_DIR/list" 2>"$E2E_DIR/err" || fail "$round: list failed: $(cat "$E2E_DIR/err")"
  grep -qF 'stored before the disk filled' "$E2E_DIR/list" || fail "$round: list: $(cat "$E2E_DIR/list")"
  "$VX_BIN" count >"$E2E_DIR/count" 2>"$E2E_DIR/err" || fail "$round: count failed: $(cat "$E2E_DIR/err")"
  grep -qE '^[0-9]+ clips?, 0 pinned$' "$E2E_DIR/count" || fail "$round: count: $(cat "$E2E_DIR/count")"

  start_vellumix
  grep -F 'msg="database is not writable"' "$VX_LOG" | grep -qF 'reason="disk full"' ||
    fail "$round: the start does not say the disk is full"
  if [ "$round" = "database alone" ]; then
    log_has 'opening without a shared-memory file' || fail "the shared-memory file was not needed"
  fi

  # Space returns: the next copy is recorded by this same instance. (Without the shared-memory
  # file the instance keeps the database to itself until it ends, so the row is read after.)
  rm -f "$FILLER"
  text="recorded after space returned ($round)"
  copy_text "$text"
  hash=$(printf '%s' "$text" | sha256sum | cut -d' ' -f1)
  wait_until 15 grep -qE "msg=\"clip persisted\".*hash=$hash" "$VX_LOG" ||
    fail "$round: not recorded after space returned"
  stop_vellumix
  [ "$(db "SELECT count(*) FROM clips WHERE content = '$text'")" = 1 ] || fail "$round: row missing"
done
[ "$(db 'PRAGMA integrity_check')" = ok ] || fail "integrity check failed"
echo "disk full at start scenario passed"
