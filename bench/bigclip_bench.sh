#!/usr/bin/env bash
# What one big clip costs the running program, under a private Xvfb with openbox and a session bus,
# each case in a fresh history: a 1, 10 and 40 MB text (base64 lines, as a dump or blob is) and a
# 10 MB image (PNG of noise, which does not compress).
#   - copy (xclip) -> row committed (the database polled every 20 ms), and of that the part from
#     the moment xclip owns the clipboard (it reads the whole file first), seen by
#     tests/x11_owner's watch mode
#   - peak resident memory while storing (VmHWM, reset just before the copy) beside the baseline
#   - resident memory 5 s after the row was committed
#   - resident memory after the popup was shown (listing the clip) and hidden again
#   - growth of the database file and of its write-ahead file for that one clip
# Usage: bench/bigclip_bench.sh [path/to/vellumix]   (default build/vellumix)
# Environment: SIZES_MB (default "1 10 40"), IMAGE (default 1: also the 10 MB image), KEEP_LOGS (a
# directory that receives the program's log of each case), OWNER_WATCH (default
# build/tests/vx_test_owner; without it the owner -> row figure is left out).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export VX_BIN=${1:-$here/../build/vellumix}
VX_BIN=$(realpath "$VX_BIN")
SIZES_MB=${SIZES_MB:-1 10 40}
IMAGE=${IMAGE:-1}
OWNER_WATCH=${OWNER_WATCH:-$here/../build/tests/vx_test_owner}
source "$here/../tests/e2e/lib.sh"
e2e_setup

now_ns() { date +%s%N; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
hwm_kb() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }
size_kb() { if [ -f "$1" ]; then echo $(($(stat -c %s "$1") / 1024)); else echo 0; fi; }

# measure <label> <file> <xclip target>
measure() {
  local label=$1 file=$2 target=$3
  stop_vellumix TERM
  rm -rf "$DATA_DIR"
  start_vellumix
  sleep 3
  local base db0 wal0
  base=$(rss_kb "$VX_PID")
  [ -z "${DEBUG_BENCH:-}" ] || echo "pid $VX_PID clips $(db 'SELECT count(*) FROM clips') owner $(xclip -selection clipboard -o 2>/dev/null | wc -c)" >&2
  db0=$(size_kb "$DB")
  wal0=$(size_kb "$DB-wal")
  echo 5 >"/proc/$VX_PID/clear_refs"
  local t0 t1 watcher="" owned=""
  if [ -x "$OWNER_WATCH" ]; then
    "$OWNER_WATCH" watch >"$E2E_DIR/owners" &
    watcher=$!
    wait_until 10 grep -q ready "$E2E_DIR/owners" || true
  fi
  t0=$(now_ns)
  xclip -quiet -selection clipboard -t "$target" -i "$file" 2>/dev/null &
  local owner=$!
  until [ "$(db 'SELECT count(*) FROM clips' 2>/dev/null)" = 1 ]; do
    [ $((($(now_ns) - t0) / 1000000000)) -lt 120 ] || fail "$label: no row after 120 s"
    sleep 0.02
  done
  t1=$(now_ns)
  if [ -n "$watcher" ]; then
    owned=$(grep -m1 '^[0-9]' "$E2E_DIR/owners" || true)
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
  fi
  local ownerToRow="-"
  [ -z "$owned" ] || ownerToRow=$(((t1 - owned) / 1000000))
  # The image's files are written after its row; the peak includes them.
  if [ "$target" = image/png ]; then
    wait_until 60 db_is 1 "SELECT count(*) FROM clips WHERE image_path != ''" || true
  fi
  sleep 5
  local peak after5 db1 wal1
  peak=$(hwm_kb "$VX_PID")
  after5=$(rss_kb "$VX_PID")
  db1=$(size_kb "$DB")
  wal1=$(size_kb "$DB-wal")
  "$VX_BIN" --popup 2>/dev/null
  wait_until 10 popup_visible || fail "$label: popup not shown"
  sleep 1
  xdotool key Escape
  wait_until 10 popup_hidden || true
  sleep 3
  local popup
  popup=$(rss_kb "$VX_PID")
  local clip_kb=$(($(stat -c %s "$file") / 1024))
  printf '%-12s copy->row %6d ms (owner->row %s ms) | RSS base %6d kB, peak %7d kB (+%d = %.1fx clip), 5 s after %6d kB (+%d), after popup %6d kB (+%d) | db +%d kB, wal +%d kB (%.2fx clip)\n' \
    "$label" $(((t1 - t0) / 1000000)) "$ownerToRow" "$base" "$peak" $((peak - base)) \
    "$(awk -v a=$((peak - base)) -v c="$clip_kb" 'BEGIN {print a / c}')" \
    "$after5" $((after5 - base)) "$popup" $((popup - base)) $((db1 - db0)) $((wal1 - wal0)) \
    "$(awk -v a=$((db1 - db0 + wal1 - wal0)) -v c="$clip_kb" 'BEGIN {print a / c}')"
  [ -z "${KEEP_LOGS:-}" ] || cp "$VX_LOG" "$KEEP_LOGS/bigclip-${label// /-}.log"
  # The next case starts from an empty clipboard.
  kill "$owner" 2>/dev/null || true
  wait "$owner" 2>/dev/null || true
}

for mb in $SIZES_MB; do
  f=$E2E_DIR/text-$mb.txt
  head -c $((mb * 1000000 * 3 / 4)) /dev/urandom | base64 >"$f"
  measure "text ${mb} MB" "$f" UTF8_STRING
done
if [ "$IMAGE" = 1 ]; then
  f=$E2E_DIR/noise.png
  convert -size 1800x1800 xc: +noise Random -depth 8 "$f"
  measure "image $(($(stat -c %s "$f") / 1000000)) MB" "$f" image/png
fi
