#!/usr/bin/env bash
# A history written by a newer version of the program (a schema version and a migration this one
# has never heard of): the program starts read-only, says so, and never changes the file or its
# write-ahead log, through a start, a copy and a stop. The reading commands still work.
source "$VX_E2E_LIB"
e2e_setup

start_vellumix
copy_text "stored before the upgrade"
wait_until 10 db_is 1 "SELECT count(*) FROM clips" || fail "first clip not stored"
stop_vellumix

# What a newer version leaves: a higher user_version, a migration row of its own, and changes
# still in the write-ahead log (no checkpoint at its close).
sqlite3 -batch "$DB" <<'SQL'
.dbconfig no_ckpt_on_close on
PRAGMA user_version = 999;
INSERT INTO schema_migrations (version, description, applied_at)
  VALUES (999, 'a change from the future', '2030-01-01T00:00:00Z');
INSERT INTO clips (type, content, hash, created_at)
  VALUES ('text', 'stored by the newer version', 'f00d', '2030-01-01T00:00:00Z');
SQL
[ -s "$DB-wal" ] || fail "the setup left no write-ahead log"

# fingerprint: the bytes and modification times of the database and its log.
fingerprint() { sha256sum "$DB" "$DB-wal"; stat -c '%n %s %Y' "$DB" "$DB-wal"; }
before=$(fingerprint)

"$VX_BIN" list >"$E2E_DIR/list" || fail "list failed on a newer history"
grep -qF 'stored by the newer version' "$E2E_DIR/list" || fail "list: $(cat "$E2E_DIR/list")"
"$VX_BIN" count | grep -qx '2 clips, 0 pinned' || fail "count on a newer history"

dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
  >"$E2E_DIR/notes" 2>/dev/null &
E2E_PIDS+=($!)
wait_until 5 test -s "$E2E_DIR/notes" || true  # the monitor prints its own hello first

start_vellumix
log_has 'msg="database is not writable"' || fail "no read-only notice in the log"
grep -F 'msg="database is not writable"' "$VX_LOG" | grep -qF 'reason="newer version"' ||
  fail "wrong reason: $(grep -F 'read-only' "$VX_LOG")"
wait_until 10 grep -qF 'newer version' "$E2E_DIR/notes" || fail "no notification about the newer version"
! log_has 'applying migration' || fail "a migration ran on a newer history"

copy_text "copied while the history is newer"
marker_hash=$(printf '%s' "copied while the history is newer" | sha256sum | cut -d' ' -f1)
wait_until 15 grep -qE "level=(WARN|ERROR) .*hash=$marker_hash" "$VX_LOG" || fail "the copy was not refused"
"$VX_BIN" count | grep -qx '2 clips, 0 pinned' || fail "count while running"
stop_vellumix

[ "$(fingerprint)" = "$before" ] || fail "the newer history changed:
before: $before
after:  $(fingerprint)"
[ "$(db 'PRAGMA user_version')" = 999 ] || fail "user_version changed"
echo "newer history scenario passed"
