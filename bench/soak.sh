#!/usr/bin/env bash
# Soak run: the real program under a private Xvfb, driven for a long time by interleaved text
# copies of random sizes (up to 1 MB), image copies, restores through the popup, popup shows and
# hides, and settings changes, with max_history small enough that every copy prunes. Every
# SAMPLE_SECONDS it records resident memory, open descriptors, threads, child processes and
# zombies of the program, and the size of the database and of the image directory.
#
# Copies come from one long-lived test owner (vx_test_owner feed) that takes the clipboard anew
# for every copy, as fast as a busy desktop would, without a process per copy.
#
# Usage: bench/soak.sh [build/vellumix]
#   VX_TEST_OWNER (build/tests/vx_test_owner beside the binary)
#   TEXTS (10000) IMAGES (500) RESTORES (1000) SHOWS (500) MAX_HISTORY (1000)
#   MIN_SECONDS (600): the run lasts at least this long; SAMPLE_SECONDS (60)
#   SOAK_OUT: where the samples go (default: a file in the current directory)
#   SOAK_PROBE=1: at every sample, also attach gdb for a moment and record what SQLite holds
#     (sqlite3_memory_used) and the C library's heap (malloc_stats, into the program's log), to
#     tell the page cache from the heap's free reserve when the resident size swings
# Ends with PASS or FAIL and why: memory flat after the first minute (the lowest resident size of
# each later minute within 2 MB of the second minute's), descriptors and threads flat (their
# lowest counts of each minute within what the one process serving a restored image adds), at
# most that one child, no zombie ever, the image directory holding exactly the files of the
# existing image clips, and PRAGMA integrity_check ok.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
export VX_BIN=${1:-$HERE/../build/vellumix}
VX_TEST_OWNER=${VX_TEST_OWNER:-$(dirname "$VX_BIN")/tests/vx_test_owner}
[ -x "$VX_TEST_OWNER" ] || { echo "no test owner at $VX_TEST_OWNER (build the vx_test_owner target)" >&2; exit 2; }
TEXTS=${TEXTS:-10000}
IMAGES=${IMAGES:-500}
RESTORES=${RESTORES:-1000}
SHOWS=${SHOWS:-500}
MAX_HISTORY=${MAX_HISTORY:-1000}
MIN_SECONDS=${MIN_SECONDS:-600}
SAMPLE_SECONDS=${SAMPLE_SECONDS:-60}
SOAK_OUT=${SOAK_OUT:-$PWD/soak-$(date -u +%Y%m%dT%H%M%SZ).tsv}

source "$HERE/../tests/e2e/lib.sh"
e2e_setup

# Writes from outside while the program runs wait for its lock like any other client would.
db_write() { sqlite3 -batch -cmd '.timeout 10000' "$DB" "$1" >/dev/null; }

# The first start creates the database; then the history limit that keeps pruning busy.
start_vellumix
stop_vellumix
db_write "UPDATE settings SET value='$MAX_HISTORY' WHERE key='max_history'"
start_vellumix
PID=$VX_PID

# Distinct random images, made up front (small PNGs of random noise).
mkdir -p "$E2E_DIR/img"
python3 - "$E2E_DIR/img" "$IMAGES" <<'PY'
import os, struct, sys, zlib
d, n = sys.argv[1], int(sys.argv[2])
def chunk(t, b): return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b))
for i in range(n):
    w, h = 16 + i % 200, 16 + (i * 7) % 150
    raw = b''.join(b'\0' + os.urandom(w * 3) for _ in range(h))
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) \
        + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
    open(os.path.join(d, f'{i}.png'), 'wb').write(png)
PY

rss_now() { awk '/^VmRSS:/ { print $2 }' /proc/$PID/status; }
# figures_now: resident kB, open descriptors and threads of the program at this moment.
figures_now() {
  echo "$(rss_now) $(ls /proc/$PID/fd | wc -l) $(awk '/^Threads:/ { print $2 }' /proc/$PID/status)"
}

# sample <elapsed> <rss floor> <fds floor> <threads floor>: one line of figures about the running
# program. A floor is the lowest value read (every 2 s) since the previous sample: what the
# program keeps, apart from what the work of that very moment holds (the buffers of a 1 MB text
# and the database pages around it, the pipes and the thread of a list load or of a clipboard
# tool), which an instant reading may or may not catch. A leak raises the floor.
sample() {
  local rss anon fds threads children zombies dbsize imgsize imgfiles
  read -r rss fds threads < <(figures_now)
  # The private part of the resident size (heap, stacks): what the program itself holds.
  anon=$(awk '/^Anonymous:/ { print $2 }' /proc/$PID/smaps_rollup)
  # The file-backed part (the program's libraries, fonts), which the kernel can drop at will.
  rssfile=$(awk '/^RssFile:/ { print $2 }' /proc/$PID/status)
  sqlitemem=-
  if [ "${SOAK_PROBE:-0}" = 1 ]; then
    echo "probe at $1 s" >&2
    sqlitemem=$(gdb -p "$PID" -batch -nx -ex 'print (long long)sqlite3_memory_used()' \
      -ex 'call (void)malloc_stats()' 2>/dev/null | awk '/^\$1 = / { print int($3 / 1024) }')
  fi
  # ps fails when the program has no child at all.
  children=$( (ps --ppid "$PID" -o pid= || true) | wc -l)
  zombies=$( (ps --ppid "$PID" -o stat= || true) | awk '$1 ~ /^Z/ { n++ } END { print n + 0 }')
  dbsize=$(cat "$DB" "$DB-wal" 2>/dev/null | wc -c)
  imgsize=$(du -sb "$DATA_DIR/images" | cut -f1)
  imgfiles=$(find "$DATA_DIR/images" -type f | wc -l)
  printf '%s\t' "$1" "$2" "$rss" "$anon" "$rssfile" "$sqlitemem" "$3" "$fds" "$4" "$threads" \
    "$children" "$zombies" "$dbsize" "$imgsize" >>"$SOAK_OUT"
  printf '%s\n' "$imgfiles" >>"$SOAK_OUT"
}
# lows_reset / lows_add: the floors of the current window, in LOW_RSS, LOW_FDS, LOW_THREADS.
lows_reset() { LOW_RSS="" LOW_FDS="" LOW_THREADS=""; }
lows_add() {
  local r f t
  read -r r f t < <(figures_now)
  if [ -z "$LOW_RSS" ] || [ "$r" -lt "$LOW_RSS" ]; then LOW_RSS=$r; fi
  if [ -z "$LOW_FDS" ] || [ "$f" -lt "$LOW_FDS" ]; then LOW_FDS=$f; fi
  if [ -z "$LOW_THREADS" ] || [ "$t" -lt "$LOW_THREADS" ]; then LOW_THREADS=$t; fi
}
printf '%s\t' elapsed_s rss_floor_kb rss_kb anon_kb file_kb sqlite_kb fds_floor fds threads_floor \
  threads children zombies db_bytes images_bytes >"$SOAK_OUT"
printf 'image_files\n' >>"$SOAK_OUT"
START=$SECONDS
lows_reset
lows_add
sample 0 "$LOW_RSS" "$LOW_FDS" "$LOW_THREADS"
(
  # The sampler: its own loop, ended by the EXIT trap through the PID list.
  next=$((START + SAMPLE_SECONDS))
  lows_reset
  while sleep 2; do
    kill -0 "$PID" 2>/dev/null || exit 0
    lows_add
    if [ $SECONDS -ge $next ]; then
      sample $((SECONDS - START)) "$LOW_RSS" "$LOW_FDS" "$LOW_THREADS"
      lows_reset
      next=$((next + SAMPLE_SECONDS))
    fi
  done
) &
E2E_PIDS+=($!)

# The copying client: one line in, "ready" out once it owns the clipboard with that content.
coproc FEED { exec "$VX_TEST_OWNER" feed; }
E2E_PIDS+=("$FEED_PID")
feed() {
  echo "$*" >&"${FEED[1]}"
  local answer
  read -r -t 10 answer <&"${FEED[0]}" && [ "$answer" = ready ] || fail "the test owner did not take the clipboard"
}

copy_text() {
  # Sizes spread over six orders of magnitude, up to 1 MB: one copy in seven is big.
  feed text $(( (RANDOM % 7 == 0) ? (RANDOM * 32 % 1048576) + 1 : (RANDOM % 2000) + 1 ))
}

# copy_image <n>: copies image n and gives the program up to 5 s to store it (a text copied
# right after would otherwise replace it on the clipboard before it is read).
images_missed=0
copy_image() {
  local f=$E2E_DIR/img/$1.png
  feed image "$f" image/png
  wait_until 5 db_is 1 "SELECT count(*) FROM clips WHERE hash='$(sha256sum "$f" | cut -d' ' -f1)'" ||
    images_missed=$((images_missed + 1))
}

popup_failures=0
popup_round() {  # popup_round restore|hide; a round that goes wrong is counted, not fatal
  "$VX_BIN" --popup 2>/dev/null || true
  wait_until 10 popup_visible || { popup_failures=$((popup_failures + 1)); return 0; }
  if [ "$1" = restore ]; then
    xdotool key --clearmodifiers Down Return
  else
    xdotool key --clearmodifiers Escape
  fi
  wait_until 10 popup_hidden || { popup_failures=$((popup_failures + 1)); xdotool key Escape; }
}

# Interleave: the counts are spread evenly over the text copies.
total_ops=$((TEXTS + IMAGES + RESTORES + SHOWS))
t=0 i=0 r=0 s=0 n=0
# Operation n is due MIN_SECONDS * n / total_ops after the start: ahead of that, the loop
# waits; behind it (a slow machine), it goes on at once and the run lasts longer.
START_NS=$(date +%s%N)
pace() {
  local ahead_ms=$(( (START_NS + MIN_SECONDS * 1000000000 * n / total_ops - $(date +%s%N)) / 1000000 ))
  [ "$ahead_ms" -le 0 ] || sleep "$((ahead_ms / 1000)).$(printf '%03d' $((ahead_ms % 1000)))"
}
while [ $((t + i + r + s)) -lt "$total_ops" ]; do
  n=$((n + 1))
  if [ $t -lt "$TEXTS" ] && [ $((t * (IMAGES + RESTORES + SHOWS + 1))) -le $(((i + r + s) * TEXTS)) ]; then
    copy_text
    t=$((t + 1))
  elif [ $i -lt "$IMAGES" ] && [ $((i * RESTORES)) -le $((r * IMAGES)) ]; then
    copy_image "$i"
    i=$((i + 1))
  elif [ $r -lt "$RESTORES" ] && [ $((r * SHOWS)) -le $((s * RESTORES)) ]; then
    popup_round restore
    r=$((r + 1))
  elif [ $s -lt "$SHOWS" ]; then
    popup_round hide
    s=$((s + 1))
  else
    # Whatever kind is left over.
    if [ $t -lt "$TEXTS" ]; then copy_text; t=$((t + 1));
    elif [ $i -lt "$IMAGES" ]; then copy_image "$i"; i=$((i + 1));
    elif [ $r -lt "$RESTORES" ]; then popup_round restore; r=$((r + 1));
    else popup_round hide; s=$((s + 1)); fi
  fi
  # A settings change now and then: the poll interval and the theme, through the table.
  if [ $((n % 500)) = 0 ]; then
    db_write "UPDATE settings SET value='$((400 + RANDOM % 300))' WHERE key='poll_interval_ms'"
    db_write "UPDATE settings SET value='$([ $((RANDOM % 2)) = 0 ] && echo dark || echo light)' WHERE key='theme'"
  fi
  kill -0 "$PID" 2>/dev/null || fail "vellumix ended during the soak"
  pace
done
echo "operations done after $((SECONDS - START)) s: texts=$t images=$i restores=$r shows=$s" \
  "(popup rounds that went wrong: $popup_failures; images not stored within 5 s: $images_missed)"
while [ $((SECONDS - START)) -lt "$MIN_SECONDS" ]; do sleep 1; done
lows_reset
for _ in 1 2 3 4 5; do
  lows_add
  sleep 2
done
sample $((SECONDS - START)) "$LOW_RSS" "$LOW_FDS" "$LOW_THREADS"

# Verdict.
problems=()
[ "$popup_failures" = 0 ] || problems+=("$popup_failures popup rounds did not show or hide")
wait_until 30 db_is ok "PRAGMA integrity_check" || problems+=("integrity_check: $(db 'PRAGMA integrity_check' | head -3)")
want=$(db "SELECT id FROM clips WHERE type='image' AND image_path<>''" | sort -n |
  awk '{ print $1 ".png"; print $1 "_thumb.png" }' | sort)
have=$(find "$DATA_DIR/images" -type f -printf '%f\n' | sort)
[ "$want" = "$have" ] || problems+=("image directory differs from the image clips: $(diff <(echo "$want") <(echo "$have") | head -5 | tr '\n' ' ')")
problems+=($(awk -F'\t' '
  NR == 2 { next }   # the start, before any work
  NR >= 3 {
    if ($12 > 0) print "zombie_at_" $1 "s"
    if ($11 > 1) ch = 1
  }
  # The first minute warms up (the history fills, the caches too); the floors of the minute
  # after it are the reference that the rest must keep.
  NR == 4 { rss0 = $2; fds0 = $7; th0 = $9 }
  NR >= 4 {
    if ($2 - rss0 > 2048 && $2 - rss0 > grew) grew = $2 - rss0
    # The one process serving a restored image comes and goes, with its pipe and its waiter.
    if ($7 > fds0 + 2) fd = 1
    if ($9 > th0 + 1) th = 1
  }
  END {
    if (grew) print "memory_grew_" grew "kB_after_the_first_minute"
    if (fd) print "descriptors_not_flat"
    if (th) print "threads_not_flat"
    if (ch) print "children_not_flat"
  }' "$SOAK_OUT"))
column -t -s $'\t' "$SOAK_OUT"
echo "rows: $(db 'SELECT count(*) FROM clips') (max_history $MAX_HISTORY)"
if [ ${#problems[@]} -eq 0 ]; then
  echo "PASS (samples in $SOAK_OUT)"
else
  printf 'FAIL: %s\n' "${problems[@]}"
  exit 1
fi
