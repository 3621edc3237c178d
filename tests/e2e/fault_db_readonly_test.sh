#!/usr/bin/env bash
# A history the user made read-only (mode 0400): the program starts, says that copies are not
# recorded, and neither changes the file's mode nor leaves files beside it that keep a later
# start from recording once the user makes it writable again. And a data directory the user
# cannot write: a dialog names the problem instead of an exit nobody sees.
# File modes mean nothing to root, so the program runs as an unprivileged user.
source "$VX_E2E_LIB"
e2e_setup

# As root the program runs as "nobody" (no entry in the password database is needed). A plain
# command, not a function, so that a job started in the background is the program itself.
USER_ID=$(id -u)
AS_USER=()
if [ "$USER_ID" = 0 ]; then
  USER_ID=65534
  AS_USER=(setpriv --reuid=$USER_ID --regid=$USER_ID --clear-groups --)
fi
as_user() { "${AS_USER[@]}" "$@"; }
if ! as_user test -x "$VX_BIN"; then
  echo "SKIP: user $USER_ID cannot run $VX_BIN (a build below a private directory)"
  exit 77
fi

# A home of that user's own, reachable through the test's directory.
chmod 0755 "$E2E_DIR"
export HOME=$E2E_DIR/user-home
mkdir -p "$HOME"
chown "$USER_ID:$USER_ID" "$HOME"
DATA_DIR=$HOME/.local/share/vellumix
DB=$DATA_DIR/vellumix.db
# A session bus of that user's own, watched for notifications.
eval "$(as_user dbus-launch --sh-syntax)"
E2E_PIDS+=("$DBUS_SESSION_BUS_PID")
"${AS_USER[@]}" dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
  >"$E2E_DIR/notes" 2>/dev/null &
E2E_PIDS+=($!)

start_as_user() {
  VX_LOG=$E2E_DIR/vellumix.$RANDOM.log
  "${AS_USER[@]}" "$VX_BIN" --debug 2>"$VX_LOG" &
  VX_PID=$!
}
start_vellumix_as_user() {
  start_as_user
  wait_until 20 log_has 'msg="startup complete"' || fail "no startup complete"
}
hash_of_text() { printf '%s' "$1" | sha256sum | cut -d' ' -f1; }
mode_of() { stat -c %a "$1"; }

start_vellumix_as_user
copy_text "recorded while writable"
wait_until 10 db_is 1 "SELECT count(*) FROM clips" || fail "first clip not stored"
stop_vellumix

# Read-only: the program starts, tells the user, records nothing and keeps the mode. Without the
# files beside the database (as a program that removes them at its end leaves it), SQLite makes
# them now, with the database's mode.
rm -f "$DB-wal" "$DB-shm"
as_user chmod 0400 "$DB"
start_vellumix_as_user
grep -F 'msg="database is not writable"' "$VX_LOG" | grep -qF 'reason=read-only' ||
  fail "no read-only notice in the log"
wait_until 10 grep -qF "$DB cannot be written" "$E2E_DIR/notes" || fail "no notification naming the file"
copy_text "copied while read-only"
wait_until 15 grep -qE "level=(WARN|ERROR) .*hash=$(hash_of_text "copied while read-only")" "$VX_LOG" ||
  fail "the copy was not refused"
"$VX_BIN" list | grep -qF 'recorded while writable' || fail "list while read-only"
stop_vellumix
[ "$(mode_of "$DB")" = 400 ] || fail "the program changed the file's mode to $(mode_of "$DB")"

# Writable again: the next start records, whatever the read-only run left beside the file.
as_user chmod 0600 "$DB"
start_vellumix_as_user
! log_has 'database is not writable' || fail "still read-only after chmod 0600"
log_has 'msg="database: removed a shared-memory file it could not write"' ||
  fail "the unwritable shared-memory file was not repaired: $(ls -l "$DATA_DIR")"
copy_text "recorded after chmod 0600"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content = 'recorded after chmod 0600'" ||
  fail "the start after chmod 0600 does not record: $(ls -l "$DATA_DIR")"
stop_vellumix
[ "$(mode_of "$DB")" = 600 ] || fail "mode $(mode_of "$DB")"

# A data directory the user cannot write, without a history yet: a dialog, then status 1.
rm -rf "$DATA_DIR"
as_user mkdir -p "$DATA_DIR"
as_user chmod 0500 "$DATA_DIR"
start_as_user
wait_until 20 window_active 'clipboard history cannot be opened' || fail "no dialog for an unwritable data directory"
log_has 'level=ERROR msg="failed to open database"' || fail "no ERROR line"
expect_quit_status 1 "unwritable data directory"
echo "read-only history scenario passed"
