#!/usr/bin/env bash
# Starts at the same moment make one instance; a killed instance never blocks the next start.
source "$VX_E2E_LIB"
e2e_setup

running_count() {
  local n=0 pid
  for pid in "${pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then n=$((n + 1)); fi
  done
  echo $n
}
one_left() { [ "$(running_count)" = 1 ]; }

for round in 1 2; do
  pids=()
  logs=()
  for i in 1 2 3 4 5; do
    logs+=("$E2E_DIR/start.$round.$i.log")
    "$VX_BIN" --debug 2>"${logs[-1]}" &
    pids+=($!)
  done
  wait_until 30 one_left || fail "round $round: $(running_count) of five starts still run"
  for i in 0 1 2 3 4; do
    if kill -0 "${pids[$i]}" 2>/dev/null; then
      VX_PID=${pids[$i]}
      VX_LOG=${logs[$i]}
    else
      status=0
      wait "${pids[$i]}" || status=$?
      [ $status = 0 ] || fail "round $round: start $i ended with status $status: $(cat "${logs[$i]}")"
      grep -qF 'msg="vellumix is already running"' "${logs[$i]}" ||
        fail "round $round: start $i: $(cat "${logs[$i]}")"
    fi
  done
  wait_until 20 log_has 'msg="startup complete"' || fail "round $round: the instance did not start"
  [ -S "$SOCK" ] || fail "round $round: no socket"
  # The one instance answers the next start, which forwards --popup to it.
  "$VX_BIN" --popup --debug 2>"$E2E_DIR/forward.log" || fail "forwarding start failed"
  grep -qF 'forwarding --popup to running instance' "$E2E_DIR/forward.log" || fail "not forwarded"
  wait_until 5 popup_visible || fail "round $round: the instance did not show the popup"
  # Killed without a chance to clean up: the next round's starts must not be held back.
  stop_vellumix KILL
done
echo "single instance scenario passed"
