#!/usr/bin/env bash
# A desktop with no session bus (no DBUS_SESSION_BUS_ADDRESS, no $XDG_RUNTIME_DIR/bus): the
# program runs without one and starts none. libdbus would otherwise run dbus-launch when the tray
# icon asks for a status-notifier watcher, and that bus would outlive the program.
source "$VX_E2E_LIB"
e2e_setup

# A bus on this display, started by anyone: its daemon carries DISPLAY in its environment.
buses_on_display() {
  local pid
  for pid in $(pgrep -u "$(id -u)" -x dbus-daemon); do
    [ "$pid" = "$DBUS_SESSION_BUS_PID" ] && continue
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "DISPLAY=$DISPLAY" && echo "$pid"
  done
}

# The tray host keeps the scenario's bus: a GTK program without one would autolaunch its own.
start_tray_host
unset DBUS_SESSION_BUS_ADDRESS
export XDG_RUNTIME_DIR=$E2E_DIR/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# A daemon left behind by an earlier run on a display of the same number is not ours to count.
before=" $(buses_on_display | tr '\n' ' ') "
start_vellumix
wait_until 10 tray_docked || fail "the tray icon did not dock"
copy_text "stored without a bus"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='stored without a bus'" ||
  fail "capture failed without a bus"
log_has 'msg="session bus chosen" address=disabled:' || fail "no bus choice logged: $(head -n 20 "$VX_LOG")"

extra=""
for pid in $(buses_on_display); do
  [[ "$before" == *" $pid "* ]] || extra="$extra $pid"
done
extra=${extra# }
if [ -n "$extra" ]; then
  found=$(ps -o pid=,ppid=,args= -p "${extra// /,}" 2>/dev/null)
  kill $extra 2>/dev/null || true
  fail "vellumix started a session bus of its own: $found"
fi
stop_vellumix
if grep -qE 'level=ERROR' "$VX_LOG"; then fail "ERROR logged: $(grep level=ERROR "$VX_LOG")"; fi
echo "no session bus scenario passed"
