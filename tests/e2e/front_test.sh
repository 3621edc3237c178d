#!/usr/bin/env bash
# The two halves of the program: the instance runs the GUI part under the name users know, and
# a second start forwards from the front program alone, never touching the GUI part.
source "$VX_E2E_LIB"
e2e_setup

start_vellumix
exe=$(readlink "/proc/$VX_PID/exe")
[ "${exe%/libexec/vellumix}" != "$exe" ] || fail "the instance runs $exe, not the GUI part"
[ "$(cat "/proc/$VX_PID/comm")" = vellumix ] || fail "process name $(cat "/proc/$VX_PID/comm")"

# A copy of the front program with no GUI part beside it still forwards to the instance.
alone=$E2E_DIR/alone
mkdir -p "$alone"
cp "$VX_BIN" "$alone/vellumix"
out=$E2E_DIR/alone.log
"$alone/vellumix" --popup >"$out" 2>&1 || fail "forwarding exited $?: $(cat "$out")"
# A forwarded request succeeds quietly; --debug tells what happened.
[ ! -s "$out" ] || fail "forwarding wrote: $(cat "$out")"
wait_until 10 popup_visible || fail "popup not shown"
"$alone/vellumix" --popup --debug 2>"$out" || fail "forwarding exited $?: $(cat "$out")"
grep -q 'msg="vellumix starting"' "$out" || fail "no start line: $(cat "$out")"
grep -q 'forwarding --popup to running instance' "$out" || fail "no forwarding line: $(cat "$out")"

# Without an instance the same copy has nothing to hand the start to: it says so and fails.
stop_vellumix TERM
status=0
"$alone/vellumix" 2>"$out" || status=$?
[ "$status" = 1 ] || fail "start without a GUI part exited $status"
grep -q 'the GUI part is missing' "$out" || fail "unexpected message: $(cat "$out")"
echo "front program scenario passed"
