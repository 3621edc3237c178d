#!/usr/bin/env bash
# Whole-application figures, measured under a private Xvfb with openbox and a session bus:
#   - time from exec to "startup complete" (median of 10 starts), with 5,000 text and 50 image clips
#   - resident memory after start and after 1,000 further copies
#   - CPU seconds per hour while idle at the default poll interval (projected from IDLE_SECONDS)
#   - time from `vellumix --popup` to the popup window being mapped (median of 10)
# Usage: bench/app_bench.sh [path/to/vellumix]   (default build/vellumix)
# Environment: COPIES (default 1000), IDLE_SECONDS (default 60).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export VX_BIN=${1:-$here/../build/vellumix}
VX_BIN=$(realpath "$VX_BIN")
COPIES=${COPIES:-1000}
IDLE_SECONDS=${IDLE_SECONDS:-60}
source "$here/timing.sh"
source "$here/../tests/e2e/lib.sh"
e2e_setup

rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
# utime+stime of the process and of its reaped children, in clock ticks.
cpu_ticks() { awk '{print $14 + $15 + $16 + $17}' "/proc/$1/stat"; }

# A history of 5,000 text clips and 50 image clips.
start_vellumix
stop_vellumix TERM
db "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
    INSERT INTO clips(type, content, hash, created_at)
    SELECT 'text', 'benchmark clip ' || i || ' ' || substr(hex(randomblob(200)), 1, 20 + (i * 37) % 380),
           lower(hex(randomblob(32))), strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-' || i || ' minutes')
    FROM n;"
convert -size 320x200 gradient:navy-orange "$E2E_DIR/img.png"
convert "$E2E_DIR/img.png" -resize 128x128 "$E2E_DIR/thumb.png"
for i in $(seq 1 50); do
  id=$(db "INSERT INTO clips(type, hash, created_at) VALUES('image', lower(hex(randomblob(32))),
           strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-$i hours')) RETURNING id;")
  cp "$E2E_DIR/img.png" "$DATA_DIR/images/$id.png"
  cp "$E2E_DIR/thumb.png" "$DATA_DIR/images/${id}_thumb.png"
  db "UPDATE clips SET image_path='$DATA_DIR/images/$id.png' WHERE id=$id"
done
echo "history: $(db 'SELECT count(*) FROM clips') clips ($(db "SELECT count(*) FROM clips WHERE type='image'") images)"

# Start-up time.
starts=()
startup_times 10 20 starts
echo "exec to startup complete: median $(printf '%s\n' "${starts[@]}" | median) ms (runs: ${starts[*]})"

# Memory, idle CPU and the popup under one running instance.
start_vellumix
sleep 2
echo "resident memory after start: $(rss_kb "$VX_PID") kB"

c0=$(cpu_ticks "$VX_PID")
sleep "$IDLE_SECONDS"
c1=$(cpu_ticks "$VX_PID")
hz=$(getconf CLK_TCK)
awk -v d=$((c1 - c0)) -v hz="$hz" -v s="$IDLE_SECONDS" \
  'BEGIN {printf "idle CPU at the default poll interval: %.2f CPU-seconds per hour (%d ticks in %d s)\n", d / hz * 3600 / s, d, s}'

popups=()
for run in $(seq 1 10); do
  t0=$(now_ns)
  "$VX_BIN" --popup 2>/dev/null
  # (xdotool's own --sync waits in half-second steps, so poll without it)
  until popup_visible; do :; done
  t1=$(now_ns)
  popups+=($(((t1 - t0) / 1000000)))
  xdotool key Escape
  wait_until 5 popup_hidden || true
  sleep 0.2
done
echo "vellumix --popup to popup mapped: median $(printf '%s\n' "${popups[@]}" | median) ms (runs: ${popups[*]})"

stop_vellumix TERM
db "INSERT OR REPLACE INTO settings(key, value, updated_at) VALUES('poll_interval_ms', '100', datetime('now'))"
start_vellumix
sleep 2
r0=$(rss_kb "$VX_PID")
for i in $(seq 1 "$COPIES"); do
  copy_text "copy number $i with some words to store $RANDOM"
  sleep 0.15
  if [ $((i % 250)) = 0 ]; then echo "  after $i copies: $(rss_kb "$VX_PID") kB"; fi
done
wait_until 30 db_is "$((5050 + COPIES))" 'SELECT count(*) FROM clips' || echo "note: $(db 'SELECT count(*) FROM clips') clips stored"
sleep 2
r1=$(rss_kb "$VX_PID")
echo "resident memory before / after $COPIES copies: $r0 kB / $r1 kB (growth $((r1 - r0)) kB)"
