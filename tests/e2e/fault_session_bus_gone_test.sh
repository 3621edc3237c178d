#!/usr/bin/env bash
# The session bus goes away under the running program: capture, the popup and the control socket
# keep working, and a termination signal still ends it cleanly.
source "$VX_E2E_LIB"
e2e_setup
start_vellumix
copy_text "stored while the bus lived"
wait_until 10 db_is 1 "SELECT count(*) FROM clips" || fail "first clip not stored"

kill -KILL "$DBUS_SESSION_BUS_PID"
wait_until 5 bash -c "! kill -0 $DBUS_SESSION_BUS_PID" || fail "the bus did not end"

copy_text "stored after the bus died"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='stored after the bus died'" ||
  fail "capture stopped with the bus"
"$VX_BIN" --popup || fail "--popup was not forwarded"
wait_until 10 popup_visible || fail "the popup did not open"
xdotool key Escape
wait_until 10 popup_hidden || fail "the popup did not close"
kill -0 "$VX_PID" || fail "vellumix ended with the bus"

kill -TERM "$VX_PID"
status=0
wait_until 10 bash -c "! kill -0 $VX_PID" || fail "TERM did not end vellumix"
wait "$VX_PID" || status=$?
VX_PID=""
[ "$status" -lt 128 ] || fail "vellumix died by signal $((status - 128))"
if grep -qE 'level=ERROR' "$VX_LOG"; then fail "ERROR logged: $(grep level=ERROR "$VX_LOG")"; fi
echo "session bus gone scenario passed"
