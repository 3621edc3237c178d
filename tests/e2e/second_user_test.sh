#!/usr/bin/env bash
# A second user on the same display: their instance cannot grab the shortcut the first user's
# instance holds, and says so in a notification on their own session bus; a start or a command
# that reaches the other user's instance reports "permission denied", never "not running".
source "$VX_E2E_LIB"
if [ "$(id -u)" -ne 0 ] || ! command -v useradd >/dev/null || ! command -v runuser >/dev/null; then
  echo "SKIP: needs root with useradd and runuser to act as a second user" >&2
  exit 77
fi
e2e_setup

OTHER=vxe2e$$
useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$OTHER" ||
  { echo "SKIP: useradd $OTHER failed" >&2; exit 77; }
# The EXIT trap of lib.sh stops what was started; the user and what runs as them go with it.
second_user_teardown() {
  local status=$?
  pkill -KILL -u "$OTHER" 2>/dev/null || true
  userdel "$OTHER" 2>/dev/null || true
  (exit $status)
  e2e_teardown
}
trap second_user_teardown EXIT
chmod 755 "$E2E_DIR"
OTHER_HOME=$E2E_DIR/other-home
mkdir -p "$OTHER_HOME"
chown "$OTHER:" "$OTHER_HOME"
OTHER_LOG=$E2E_DIR/other.log
MON=$E2E_DIR/other-notifications
touch "$OTHER_LOG" "$MON"
chown "$OTHER:" "$OTHER_LOG" "$MON"

# as_other <command...>: runs a command as the second user, in their own home, on this display.
as_other() {
  runuser -u "$OTHER" -- env -i PATH="$PATH" HOME="$OTHER_HOME" DISPLAY="$DISPLAY" "$@"
}

# This user's instance holds ctrl+shift+v.
start_vellumix
log_has 'msg="global hotkey registered" shortcut=ctrl+shift+v' || fail "the first instance has no shortcut"

# The second user's instance, with a session bus of their own that dbus-monitor watches.
as_other dbus-run-session -- sh -c '
  dbus-monitor --session "type=method_call,interface=org.freedesktop.Notifications,member=Notify" >"$1" 2>&1 &
  while [ ! -s "$1" ]; do sleep 0.05; done
  exec "$2" --debug 2>"$3"' sh "$MON" "$VX_BIN" "$OTHER_LOG" &
OTHER_PID=$!
E2E_PIDS+=($OTHER_PID)
wait_until 30 grep -q 'msg="startup complete"' "$OTHER_LOG" || fail "the second user's instance did not start: $(grep -v level=DEBUG "$OTHER_LOG")"
grep -qF 'msg="failed to register global hotkey" shortcut=ctrl+shift+v' "$OTHER_LOG" ||
  fail "the second user's instance grabbed the held shortcut"
wait_until 10 grep -qF 'string "Vellumix — shortcut not available"' "$MON" ||
  fail "the second user was not told: $(cat "$MON")"
grep -qF 'string "Ctrl+Shift+V is taken by another program.' "$MON" ||
  fail "the notification does not name the taken shortcut: $(cat "$MON")"

# The other user's socket: a start with --popup and a command both say permission denied, and
# the other instance is not asked.
OTHER_SOCK=$OTHER_HOME/.local/share/vellumix/$(basename "$SOCK")
wait_until 10 test -S "$OTHER_SOCK" || fail "the second user's instance has no socket"
for cmd in "--popup" "--pause"; do
  status=0
  HOME=$OTHER_HOME "$VX_BIN" $cmd >"$E2E_DIR/cross.out" 2>&1 || status=$?
  [ $status -ne 0 ] || fail "'vellumix $cmd' into another user's instance succeeded: $(cat "$E2E_DIR/cross.out")"
  grep -qF 'permission denied' "$E2E_DIR/cross.out" ||
    fail "'vellumix $cmd' into another user's instance said: $(cat "$E2E_DIR/cross.out")"
  grep -qF 'not running' "$E2E_DIR/cross.out" && fail "'vellumix $cmd' said not running"
done
grep -qF 'IPC: rejected connection' "$OTHER_LOG" && fail "the other instance was connected to"

# The second user into this user's instance: the data directory keeps them out.
for cmd in "--popup" "--pause"; do
  status=0
  runuser -u "$OTHER" -- env -i PATH="$PATH" HOME="$HOME" DISPLAY="$DISPLAY" \
    "$VX_BIN" $cmd >"$E2E_DIR/cross.out" 2>&1 || status=$?
  [ $status -ne 0 ] || fail "the second user's 'vellumix $cmd' succeeded: $(cat "$E2E_DIR/cross.out")"
  grep -qF 'permission denied' "$E2E_DIR/cross.out" ||
    fail "the second user's 'vellumix $cmd' said: $(cat "$E2E_DIR/cross.out")"
done
log_has 'IPC: received popup command' && fail "this instance obeyed another user"
echo "second user scenario passed"
