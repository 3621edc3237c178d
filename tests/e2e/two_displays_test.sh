#!/usr/bin/env bash
# Two X displays of one user: each gets an instance of its own (named for its display), both
# record into the one history at the same time without losing a copy, and --popup and the
# command line reach the instance of their own display.
source "$VX_E2E_LIB"
e2e_setup

DISPLAY1=$DISPLAY
fifo=$E2E_DIR/displayfd2
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
E2E_PIDS+=($!)
read -r -t 10 n2 <"$fifo" || fail "the second Xvfb did not start"
DISPLAY2=:$n2.0  # with a screen number: the same server as :$n2
DISPLAY=$DISPLAY2 openbox >/dev/null 2>&1 &
E2E_PIDS+=($!)
DISPLAY=$DISPLAY2 wait_until 20 wm_running || fail "openbox did not start on $DISPLAY2"

start_vellumix
LOG1=$VX_LOG
PID1=$VX_PID
LOG2=$E2E_DIR/vellumix.display2.log
DISPLAY=$DISPLAY2 "$VX_BIN" --debug 2>"$LOG2" &
PID2=$!
E2E_PIDS+=($PID2)
wait_until 20 grep -qF 'msg="startup complete"' "$LOG2" ||
  fail "no instance on $DISPLAY2: $(cat "$LOG2")"
! grep -qF 'already running' "$LOG2" || fail "the second display was served by the first"
[ -S "$DATA_DIR/vellumix-${DISPLAY1#:}.sock" ] || fail "no socket for $DISPLAY1: $(ls "$DATA_DIR")"
[ -S "$DATA_DIR/vellumix-$n2.sock" ] || fail "no socket for $DISPLAY2: $(ls "$DATA_DIR")"

# A third start on the second display finds that display's instance.
DISPLAY=$DISPLAY2 "$VX_BIN" 2>"$E2E_DIR/third.log" || fail "third start failed"
grep -qF 'vellumix is already running' "$E2E_DIR/third.log" || fail "third start: $(cat "$E2E_DIR/third.log")"

# Copies on both displays at the same moments: every one of them is recorded.
for i in $(seq 1 8); do
  printf 'display one copy %s' "$i" | DISPLAY=$DISPLAY1 xclip -selection clipboard -i
  printf 'display two copy %s' "$i" | DISPLAY=$DISPLAY2 xclip -selection clipboard -i
  wait_until 15 db_is 2 "SELECT count(*) FROM clips WHERE content IN ('display one copy $i', 'display two copy $i')" ||
    fail "round $i: $(db "SELECT content FROM clips ORDER BY id DESC LIMIT 4")"
done
for log in "$LOG1" "$LOG2"; do
  ! grep -qiE 'database is locked|failed to persist' "$log" || fail "a writer lost a copy: $(grep -iE 'locked|persist' "$log")"
done

# --popup from the second display opens the popup there, not on the first.
DISPLAY=$DISPLAY2 "$VX_BIN" --popup 2>"$E2E_DIR/popup.log" || fail "--popup failed"
DISPLAY=$DISPLAY2 wait_until 10 popup_visible || fail "no popup on $DISPLAY2"
popup_hidden || fail "the popup opened on $DISPLAY1"

# The command line reaches the instance of its display: a pin through it is logged there.
id=$(db "SELECT id FROM clips WHERE content = 'display two copy 1'")
DISPLAY=$DISPLAY2 "$VX_BIN" pin "$id" || fail "pin through the second instance failed"
[ "$(db "SELECT is_favorite FROM clips WHERE id = $id")" = 1 ] || fail "not pinned"
grep -qF "cmd=\"pin $id\"" "$LOG2" || fail "the pin did not go through the instance of $DISPLAY2"
! grep -qF "cmd=\"pin $id\"" "$LOG1" || fail "the pin went to the instance of $DISPLAY1"

kill -TERM "$PID2"
wait "$PID2" || true
kill -0 "$PID1" || fail "the first instance ended with the second"
echo "two displays scenario passed"
