#!/usr/bin/env bash
# Capture figures of the whole program under a private Xvfb, copies made with xclip:
#   - copy -> row committed: to the "clip persisted" log line from just before xclip runs, and
#     from the moment the clipboard's owner changed (seen by vx_test_owner watch); median and p90
#     of LATENCY_COPIES copies made one second apart
#   - distinct texts stored when copying one text every 250 / 100 / 50 ms for RATE_SECONDS
#   - CPU per stored copy, children included (utime+stime+cutime+cstime over the 100 ms run)
#   - idle CPU per hour and wake-ups per second (context switches of all threads) over
#     IDLE_SECONDS with nothing copied
#   - peak resident memory (VmHWM) before and after hostile owners: a 50 MB text, a 30 MB image,
#     an owner that never answers, one that answers with garbage, one that changes the owner
#     1,000 times a second for 5 s (tests/x11_owner)
# Each figure is measured twice in one run: with change events and in-process reads (the
# default), and on the tool path, which polls with xclip at the default 500 ms interval with no
# change events at all (WAYLAND_DISPLAY set to a name no compositor answers, which makes the
# monitor refuse the X connection; the text tools still find xclip).
#
# Usage: bench/capture_bench.sh [path/to/vellumix [path/to/vx_test_owner]]
#   (defaults build/vellumix and build/tests/vx_test_owner)
# Environment: LATENCY_COPIES (default 50), RATE_SECONDS (default 10), IDLE_SECONDS (default 60),
#   MODES (default "events poll").
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export VX_BIN=$(realpath "${1:-$here/../build/vellumix}")
OWNER=$(realpath "${2:-$here/../build/tests/vx_test_owner}")
LATENCY_COPIES=${LATENCY_COPIES:-50}
RATE_SECONDS=${RATE_SECONDS:-10}
IDLE_SECONDS=${IDLE_SECONDS:-60}
MODES=${MODES:-events poll}
source "$here/../tests/e2e/lib.sh"
e2e_setup

hz=$(getconf CLK_TCK)
now_ns() { date +%s%N; }
line_ns() { date -d "$(sed -E 's/^time=([^ ]+) .*/\1/' <<<"$1")" +%s%N; }
# utime+stime of the process and of its reaped children, in clock ticks.
cpu_ticks() { awk '{print $14 + $15 + $16 + $17}' "/proc/$1/stat"; }
# Context switches of every thread of the process: each one is a wake-up or a preemption.
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {print s}'
}
hwm_kb() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }
percentile() { sort -n | awk -v p="$1" '{a[NR]=$1} END {i=int((NR-1)*p/100)+1; print a[i]}'; }
stored() { db "SELECT count(*) FROM clips WHERE content LIKE '$1%'"; }

run_mode() {
  local mode=$1
  rm -rf "$DATA_DIR"
  if [ "$mode" = poll ]; then
    WAYLAND_DISPLAY=vx-bench-none start_vellumix
  else
    start_vellumix
  fi
  log_has "clipboard change events enabled" && echo "[$mode] capture is event-driven" ||
    echo "[$mode] capture polls with the tools"
  sleep 1

  # Latency, from two starts: the xclip command starting, and the clipboard's owner changing (as
  # seen by a separate X client, vx_test_owner watch).
  "$OWNER" watch >"$E2E_DIR/owner-changes" &
  local watcher=$!
  wait_until 5 grep -q ready "$E2E_DIR/owner-changes"
  local lat=() own=() i t0 line t1 before changed
  for i in $(seq 1 "$LATENCY_COPIES"); do
    before=$(grep -c 'msg="clip persisted"' "$VX_LOG" || true)
    t0=$(now_ns)
    copy_text "latency $mode $i"
    wait_until 5 sh -c "[ \$(grep -c 'msg=\"clip persisted\"' '$VX_LOG') -gt $before ]" || true
    line=$(grep 'msg="clip persisted"' "$VX_LOG" | tail -n 1)
    t1=$(line_ns "$line")
    changed=$(tail -n 1 "$E2E_DIR/owner-changes")
    lat+=($(((t1 - t0) / 1000000)))
    own+=($(((t1 - changed) / 1000000)))
    sleep 1
  done
  kill "$watcher" 2>/dev/null || true
  echo "[$mode] xclip started -> row committed: median $(printf '%s\n' "${lat[@]}" | percentile 50) ms," \
    "p90 $(printf '%s\n' "${lat[@]}" | percentile 90) ms ($LATENCY_COPIES copies; log times have ms resolution)"
  echo "[$mode] owner changed -> row committed: median $(printf '%s\n' "${own[@]}" | percentile 50) ms," \
    "p90 $(printf '%s\n' "${own[@]}" | percentile 90) ms"

  # Rates, and CPU per stored copy over the 100 ms run.
  local spacing n c0 c1 got
  for spacing in 250 100 50; do
    n=$((RATE_SECONDS * 1000 / spacing))
    c0=$(cpu_ticks "$VX_PID")
    for i in $(seq 1 "$n"); do
      copy_text "rate $mode $spacing $i"
      sleep "$(awk -v s="$spacing" 'BEGIN {print s / 1000}')"
    done
    sleep 2
    c1=$(cpu_ticks "$VX_PID")
    got=$(stored "rate $mode $spacing ")
    awk -v g="$got" -v n="$n" -v s="$spacing" -v m="$mode" \
      'BEGIN {printf "[%s] one copy every %d ms: %d of %d stored (%.1f %%)\n", m, s, g, n, 100 * g / n}'
    if [ "$spacing" = 100 ]; then
      awk -v d=$((c1 - c0)) -v hz="$hz" -v g="$got" -v m="$mode" \
        'BEGIN {printf "[%s] CPU per stored copy, children included: %.1f ms (%d ticks for %d copies)\n", m, d / hz * 1000 / g, d, g}'
    fi
  done

  # Idle.
  sleep 2
  local s0 s1
  c0=$(cpu_ticks "$VX_PID")
  s0=$(switches "$VX_PID")
  sleep "$IDLE_SECONDS"
  c1=$(cpu_ticks "$VX_PID")
  s1=$(switches "$VX_PID")
  awk -v d=$((c1 - c0)) -v hz="$hz" -v s="$IDLE_SECONDS" -v w=$((s1 - s0)) -v m="$mode" \
    'BEGIN {printf "[%s] idle: %.2f CPU-seconds per hour, %.2f wake-ups per second (%d ticks, %d switches in %d s)\n", m, d / hz * 3600 / s, w / s, d, w, s}'

  # Hostile owners: memory stays bounded and the next copy is still stored.
  if [ "$mode" = events ]; then
    echo "[$mode] peak resident memory before the hostile owners: $(hwm_kb "$VX_PID") kB"
    convert -size 3200x3200 xc:gray +noise Random -depth 8 "$E2E_DIR/big.bmp" 2>/dev/null
    local what
    for what in "big-text $((50 * 1024 * 1024))" "image $E2E_DIR/big.bmp image/bmp" silent garbage "flap 1000 5"; do
      # shellcheck disable=SC2086
      "$OWNER" $what >"$E2E_DIR/owner.out" 2>&1 &
      local pid=$!
      wait_until 10 grep -q ready "$E2E_DIR/owner.out" || echo "owner $what did not start"
      if [[ $what == flap* ]]; then wait_until 20 grep -q done "$E2E_DIR/owner.out" || true; fi
      sleep 3
      copy_text "after $what"
      wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='after $what'" &&
        echo "[$mode] after '$what': next copy stored; peak memory $(hwm_kb "$VX_PID") kB" ||
        echo "[$mode] after '$what': next copy NOT stored"
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    done
    grep 'level=WARN' "$VX_LOG" | sed -E 's/^time=[^ ]+ //; s/ (error|op)=.*//' | sort | uniq -c |
      sed "s/^/[$mode] WARN lines: /"
  fi
  stop_vellumix TERM
}

for mode in $MODES; do run_mode "$mode"; done
