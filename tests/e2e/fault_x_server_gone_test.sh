#!/usr/bin/env bash
# The X server goes away under the running program: it ends with an ERROR line and status 1
# within two seconds, without hanging and without dumping core.
source "$VX_E2E_LIB"
e2e_setup
start_vellumix
copy_text "stored while the X server lived"
wait_until 10 db_is 1 "SELECT count(*) FROM clips" || fail "clip not stored"

xvfb_pid=${E2E_PIDS[0]}
kill -KILL "$xvfb_pid"
end=$((SECONDS + 2))
while kill -0 "$VX_PID" 2>/dev/null && [ $SECONDS -le $end ]; do sleep 0.05; done
kill -0 "$VX_PID" 2>/dev/null && fail "vellumix still runs 2 s after the X server died"
status=0
wait "$VX_PID" || status=$?
VX_PID=""
# A status above 128 is a death by signal (an abort or a segmentation fault, which dumps core).
[ "$status" = 1 ] || fail "exit status $status, expected 1"
grep -q 'level=ERROR msg="X server connection lost"' "$VX_LOG" || fail "no ERROR line for the loss"
echo "X server gone scenario passed"
