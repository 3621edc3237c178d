#!/usr/bin/env bash
# A damaged history at start (cut to half, cut to a tenth, overwritten with garbage): the reading
# commands say in one line which file is wrong and why, and the program, instead of ending with a
# log line nobody sees, shows a dialog naming the file. Quit leaves the file as it is; a new
# history keeps the damaged file beside it (with its log) and records the next copy.
source "$VX_E2E_LIB"
e2e_setup

DIALOG='clipboard history cannot be opened'

# A history of a few hundred clips, written by the program's own schema, then left alone.
start_vellumix
copy_text "stored by the first start"
wait_until 10 db_is 1 "SELECT count(*) FROM clips" || fail "first clip not stored"
stop_vellumix
db "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
    INSERT INTO clips (type, content, hash, created_at)
    SELECT 'text', printf('clip %d %s', i, hex(randomblob(400))), hex(randomblob(32)),
           '2026-01-01T00:00:00Z' FROM n"
cp "$DB" "$E2E_DIR/whole.db"
size=$(stat -c %s "$DB")

# damage <kind>: replaces the history with a damaged copy of the whole one.
damage() {
  rm -f "$DB" "$DB-wal" "$DB-shm" "$DATA_DIR"/vellumix.db.damaged-*
  case $1 in
    half) head -c $((size / 2)) "$E2E_DIR/whole.db" >"$DB" ;;
    tenth) head -c $((size / 10)) "$E2E_DIR/whole.db" >"$DB" ;;
    garbage) head -c "$size" /dev/urandom >"$DB" ;;
  esac
  chmod 0600 "$DB"
  cp "$DB" "$E2E_DIR/damaged.db"
}

# start_to_dialog: starts the program and waits for its dialog to take the focus.
start_to_dialog() {
  VX_LOG=$E2E_DIR/vellumix.$RANDOM.log
  "$VX_BIN" --debug 2>"$VX_LOG" &
  VX_PID=$!
  wait_until 20 window_active "$DIALOG" || fail "$1: no dialog about the damaged history"
  log_has 'level=ERROR msg="failed to open database"' || fail "$1: no ERROR line"
}

for kind in half tenth garbage; do
  damage $kind
  # The reading commands: non-zero, one line naming the file and the reason.
  for cmd in list count "get 1"; do
    status=0
    # shellcheck disable=SC2086
    "$VX_BIN" $cmd >"$E2E_DIR/out" 2>"$E2E_DIR/err" || status=$?
    [ $status != 0 ] || fail "$kind: '$cmd' succeeded on a damaged history"
    [ "$(wc -l <"$E2E_DIR/err")" = 1 ] || fail "$kind: '$cmd' wrote: $(cat "$E2E_DIR/err")"
    grep -qF "$DB" "$E2E_DIR/err" || fail "$kind: '$cmd' does not name the file: $(cat "$E2E_DIR/err")"
    grep -qE 'damaged|not a database|malformed' "$E2E_DIR/err" ||
      fail "$kind: '$cmd' does not say what is wrong: $(cat "$E2E_DIR/err")"
  done

  # Quit: status 1, the file untouched, nothing moved.
  start_to_dialog $kind
  xdotool search --onlyvisible --name "$DIALOG" getwindowname | grep -qF "$DIALOG" ||
    fail "$kind: dialog title"
  expect_quit_status 1 "$kind"
  cmp -s "$DB" "$E2E_DIR/damaged.db" || fail "$kind: Quit changed the file"
  ! ls "$DATA_DIR"/vellumix.db.damaged-* >/dev/null 2>&1 || fail "$kind: Quit moved the file"

  # A new history: the damaged file kept beside it, byte for byte; the next copy is recorded.
  start_to_dialog $kind
  xdotool key Return
  wait_until 20 log_has 'msg="startup complete"' || fail "$kind: no start with a new history"
  kept=$(ls "$DATA_DIR"/vellumix.db.damaged-*[0-9] 2>/dev/null | head -n 1)
  [ -n "$kept" ] || fail "$kind: the damaged file was not kept: $(ls "$DATA_DIR")"
  [[ $(basename "$kept") =~ ^vellumix\.db\.damaged-[0-9]{8}-[0-9]{6}$ ]] || fail "$kind: kept as $kept"
  cmp -s "$kept" "$E2E_DIR/damaged.db" || fail "$kind: the kept file differs from the damaged one"
  log_has 'msg="database: damaged file moved aside"' || fail "$kind: no log line for the move"
  copy_text "recorded in the new history after $kind"
  wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content = 'recorded in the new history after $kind'" ||
    fail "$kind: the new history does not record"
  "$VX_BIN" count >"$E2E_DIR/count" 2>&1 || true
  # The new history: what this instance recorded (the clipboard it found at start, the copy).
  n=$(db "SELECT count(*) FROM clips")
  [ "$n" -le 2 ] || fail "$kind: the new history holds $n clips"
  grep -qx "$n clips\?, 0 pinned" "$E2E_DIR/count" || fail "$kind: count on the new history: $(cat "$E2E_DIR/count")"
  stop_vellumix
done
echo "damaged history scenario passed"
