#!/usr/bin/env bash
# The popup shortcut pressed over and over while the program ends on a signal: every round ends
# with status 0 and no crash or sanitizer report (a press handled during shut-down must not reach
# a popup already destroyed).
source "$VX_E2E_LIB"
e2e_setup

press_shortcut_forever() {
  while :; do xdotool key ctrl+shift+v >/dev/null 2>&1 || true; done
}

for round in 1 2 3; do
  start_vellumix
  press_shortcut_forever &
  presser=$!
  E2E_PIDS+=($presser)
  wait_until 10 log_has 'msg="hotkey fired"' || fail "round $round: the shortcut never fired"
  pid=$VX_PID
  kill -TERM "$pid"
  wait_until 10 bash -c "! kill -0 $pid 2>/dev/null" || fail "round $round: vellumix did not end"
  status=0
  wait "$pid" || status=$?
  VX_PID=""
  kill "$presser" 2>/dev/null || true
  wait "$presser" 2>/dev/null || true
  [ "$status" = 0 ] || fail "round $round: exit status $status"
  ! grep -qE 'AddressSanitizer|ThreadSanitizer|runtime error:|Segmentation fault' "$VX_LOG" ||
    fail "round $round: sanitizer or crash report"
  log_has 'msg="vellumix exited"' || fail "round $round: no exit line"
done
echo "quit during shortcut scenario passed"
