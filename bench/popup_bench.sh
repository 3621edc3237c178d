#!/usr/bin/env bash
# The popup's figures on the real program under a private Xvfb with openbox and a session bus:
#   - `vellumix --popup` (an instance running, 200 clips) to the popup mapped
#   - the global shortcut (`xdotool key`) to the popup mapped, also from the instance seeing the key
#   - the instance's CPU time per show (show and hide, as a user does it)
#   - a search keystroke to the whole-history results listed, on a history of 100,000 clips
# "Mapped" is the instance's "popup mapped" log line (written when the X server first exposes
# the shown window); "listed" its "popup: whole-history results listed" line, written once the
# list holds the results. Start times are taken just before the command runs, so every figure
# includes the start of that command (`vellumix --popup`, `xdotool`).
# Usage: bench/popup_bench.sh [path/to/vellumix]   (default build/vellumix)
# Environment: RUNS (default 20), CLIPS (default 100000).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export VX_BIN=${1:-$here/../build/vellumix}
VX_BIN=$(realpath "$VX_BIN")
RUNS=${RUNS:-20}
CLIPS=${CLIPS:-100000}
source "$here/../tests/e2e/lib.sh"
source "$here/timing.sh"
e2e_setup

now_ns() { date +%s%N; }
# The time of a log line as nanoseconds since the epoch.
line_ns() { date -d "$(sed -E 's/^time=([^ ]+) .*/\1/' <<<"$1")" +%s%N; }
# utime+stime of the process, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
lines() { grep -c -F -- "$1" "$VX_LOG" || true; }
# wait_line <text> <count>: waits until the log holds more than <count> lines with the text and
# prints the newest one.
wait_line() {
  wait_until 10 sh -c "[ \$(grep -c -F -- '$1' '$VX_LOG') -gt $2 ]" || fail "no '$1' line"
  grep -F -- "$1" "$VX_LOG" | tail -n 1
}
ms() { awk -v ns="$1" 'BEGIN {printf "%.1f", ns / 1e6}'; }
report() { # report <label> <samples in ns...>
  local label=$1
  shift
  local med
  med=$(printf '%s\n' "$@" | median)
  echo "$label: median $(ms "$med") ms (min $(ms "$(printf '%s\n' "$@" | sort -n | head -n 1)"), max $(ms "$(printf '%s\n' "$@" | sort -n | tail -n 1)"), $# runs)"
}

# fill <n>: a history of n text clips, clip i holding the word "token<i>".
fill() {
  db "DELETE FROM clips;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1)
      INSERT INTO clips(type, content, hash, created_at)
      SELECT 'text', 'benchmark clip ' || i || ' token' || i || ' ' || substr(hex(randomblob(100)), 1, 20 + (i * 37) % 180),
             lower(hex(randomblob(32))), strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-' || i || ' seconds')
      FROM n;"
}

echo "load: $(uptime)"
start_vellumix
stop_vellumix TERM
fill 200
start_vellumix
wait_until 10 xdotool search --name '^panel$' >/dev/null 2>&1 || true

# show_and_hide <command...>: runs the command, prints the ns from its start to "popup mapped",
# then hides the popup again.
show_and_hide() {
  local before t0 t1
  before=$(lines 'msg="popup mapped"')
  t0=$(now_ns)
  "$@" >/dev/null 2>&1
  t1=$(line_ns "$(wait_line 'msg="popup mapped"' "$before")")
  echo $((t1 - t0))
  xdotool key Escape
  wait_until 5 popup_hidden || fail "the popup did not hide"
  sleep 0.2
}

# One show first: the window is built on the first show only.
show_and_hide "$VX_BIN" --popup >/dev/null

forward=()
for _ in $(seq 1 "$RUNS"); do forward+=($(show_and_hide "$VX_BIN" --popup)); done
report "vellumix --popup to popup mapped (200 clips)" "${forward[@]}"

shortcut=()
from_key=()
for _ in $(seq 1 "$RUNS"); do
  before=$(lines 'msg="hotkey fired"')
  shortcut+=($(show_and_hide xdotool key ctrl+shift+v))
  fired=$(line_ns "$(grep -F 'msg="hotkey fired"' "$VX_LOG" | tail -n 1)")
  mapped=$(line_ns "$(grep -F 'msg="popup mapped"' "$VX_LOG" | tail -n 1)")
  from_key+=($((mapped - fired)))
done
report "shortcut (xdotool key) to popup mapped" "${shortcut[@]}"
report "shortcut seen by the instance to popup mapped" "${from_key[@]}"

c0=$(cpu_ticks "$VX_PID")
for _ in $(seq 1 "$RUNS"); do show_and_hide "$VX_BIN" --popup >/dev/null; done
c1=$(cpu_ticks "$VX_PID")
awk -v d=$((c1 - c0)) -v hz="$(getconf CLK_TCK)" -v n="$RUNS" \
  'BEGIN {printf "instance CPU per show and hide: %.1f ms (%d ticks over %d shows)\n", d / hz * 1000 / n, d, n}'
stop_vellumix TERM

echo "filling a history of $CLIPS clips..."
fill "$CLIPS"
start_vellumix
"$VX_BIN" --popup
wait_until 10 popup_visible || fail "popup did not open"
sleep 1
xdotool key slash
search=()
for run in $(seq 1 "$RUNS"); do
  # A word from a clip far beyond the 200 loaded ones, typed but for its last character.
  word="token$((CLIPS / 2 + run * 97))"
  xdotool type --delay 20 "${word%?}"
  sleep 0.5
  before=$(lines "query_chars=${#word}")
  t0=$(now_ns)
  xdotool type "${word: -1}"
  line=$(wait_line "query_chars=${#word}" "$before")
  t1=$(line_ns "$line")
  grep -q 'rows=1 ' <<<"$line " || echo "warning: $word listed $(sed -E 's/.*rows=([0-9]+).*/\1/' <<<"$line") rows"
  search+=($((t1 - t0)))
  for _ in $(seq 1 ${#word}); do xdotool key BackSpace; done
  sleep 0.3
done
report "search keystroke to whole-history results listed ($CLIPS clips)" "${search[@]}"
echo "load: $(uptime)"
