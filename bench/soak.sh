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
#   MIN_SECONDS (600): the work lasts at least this long; SAMPLE_SECONDS (60)
#   The history is filled to MAX_HISTORY with such texts before the first reading.
#   IDLE_SECONDS (60): after the work, the program is left alone this long and read as one window
#   MIN_SAMPLES (10): a window of fewer readings (every 2 s) is listed but not judged
#   SOAK_OUT: where the samples go (default: a file in the current directory); SOAK_OUT.maps
#     gets, at every sample, where the resident size lies among the program's mappings, and
#     SOAK_OUT.files the resident size of each file it maps
#   SOAK_PROBE=1: at every sample, also attach gdb for a moment and record what SQLite holds
#     (sqlite3_memory_used) and the C library's heap (malloc_stats, into the program's log), to
#     tell the page cache from the heap's free reserve when the resident size swings
# Ends with PASS or FAIL and why: memory flat after the first minute (the lowest resident size of
# each later minute, the idle one after the work included, within 2 MB of the second minute's),
# descriptors and threads flat (their lowest counts of each minute within what the one process
# serving a restored image adds), at most that one child, no zombie at any reading (a child seen
# between its end and its reaping is read again a second later: still a zombie then, it counts;
# reaped by then, it is only counted in reaped_after_reading), the image
# directory holding exactly the files of the existing image clips, and PRAGMA integrity_check ok.
# Each line of the samples says how many readings its window had.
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
IDLE_SECONDS=${IDLE_SECONDS:-60}
MIN_SAMPLES=${MIN_SAMPLES:-10}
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

# figures_now: resident kB (all, anonymous, file-backed), open descriptors, threads, child
# processes and zombie children of the program at this moment, and the zombies' pids ("-": none).
figures_now() {
  local rss anon file threads
  read -r rss anon file threads < <(awk '/^VmRSS:/ { r = $2 } /^RssAnon:/ { a = $2 }
    /^RssFile:/ { f = $2 } /^Threads:/ { t = $2 } END { print r, a, f, t }' /proc/$PID/status)
  # ps fails when the program has no child at all.
  echo "$rss $anon $file $(ls /proc/$PID/fd | wc -l) $threads" \
    "$( (ps --ppid "$PID" -o pid=,stat= || true) |
      awk '{ n++ } $2 ~ /^Z/ { z++; p = p "," $1 } END { print n + 0, z + 0, (z ? substr(p, 2) : "-") }')"
}

# The window between two lines of figures: every 2 s, lows_add reads the program and keeps the
# lowest resident size (with its anonymous and file-backed parts at that moment), descriptors
# and threads, the most children and zombies, and how many readings were taken. A floor is what
# the program keeps apart from what the work of that very moment holds (the buffers of a 1 MB
# text and the database pages around it, the pipes and the thread of a list load or of a
# clipboard tool), which an instant reading may or may not catch: a leak raises the floor. A
# zombie or a stray child is caught whenever it is there at a reading, not only at a line.
lows_reset() {
  LOW_N=0 LOW_RSS="" LOW_ANON="" LOW_FILE="" LOW_FDS="" LOW_THREADS="" MAX_CH=0 MAX_Z=0 REAPING=0
}
# still_zombies <pid,pid...>: how many of them are still zombie children of the program.
still_zombies() {
  local p n=0
  for p in ${1//,/ }; do
    if awk -v ppid="$PID" '{ sub(/^.*\) /, ""); if ($1 == "Z" && $2 == ppid) found = 1 }
      END { exit !found }' "/proc/$p/stat" 2>/dev/null; then n=$((n + 1)); fi
  done
  echo $n
}
lows_add() {
  local r a f d t c z zp
  read -r r a f d t c z zp < <(figures_now)
  [ -n "$r" ] || return 0  # the program is gone; the caller notices
  LOW_N=$((LOW_N + 1))
  if [ -z "$LOW_RSS" ] || [ "$r" -lt "$LOW_RSS" ]; then LOW_RSS=$r LOW_ANON=$a LOW_FILE=$f; fi
  if [ -z "$LOW_FDS" ] || [ "$d" -lt "$LOW_FDS" ]; then LOW_FDS=$d; fi
  if [ -z "$LOW_THREADS" ] || [ "$t" -lt "$LOW_THREADS" ]; then LOW_THREADS=$t; fi
  if [ "$c" -gt "$MAX_CH" ]; then MAX_CH=$c; fi
  # A child is a zombie from its end until the program reaps it, which the program does at once
  # (a reading may fall in between): one still unreaped a second later is a zombie left behind.
  if [ "$z" -gt 0 ]; then
    sleep 1
    local left
    left=$(still_zombies "$zp")
    REAPING=$((REAPING + z - left))
    if [ "$left" -gt "$MAX_Z" ]; then MAX_Z=$left; fi
  fi
}

# maps_now <elapsed>: where the resident size is, from the program's mappings: the main heap,
# the other anonymous mappings (the second heap, buffers mapped on their own, thread stacks),
# with the resident size of each one of at least 1 MiB, and the file-backed mappings (libraries,
# fonts, the database's shared memory), with the part of them that was written to (anonymous).
maps_now() {
  awk -v t="$1" '
    /^[0-9a-f]+-[0-9a-f]+ / { name = $6; next }
    /^Rss:/ {
      if (name == "[heap]") heap += $2
      else if (name == "" ) { anon += $2; n++; if ($2 >= 1024) big = big " " $2 }
      else if (name ~ /^\//) file += $2
      else other += $2
    }
    /^Anonymous:/ && name ~ /^\// { fileanon += $2 }
    END { printf "%s\theap_kb=%d\tanon_maps=%d\tanon_maps_kb=%d\tbig_anon_kb=%s\tfile_kb=%d\tfile_written_kb=%d\tother_kb=%d\n",
          t, heap, n, anon, (big == "" ? "-" : substr(big, 2)), file, fileanon, other }' /proc/$PID/smaps
}

# files_now <elapsed>: the resident size of every mapped file, one line each, to tell which file's
# pages a step in the file-backed part came from.
files_now() {
  awk -v t="$1" '/^[0-9a-f]+-[0-9a-f]+ / { name = $6 } /^Rss:/ { if (name ~ /^\//) r[name] += $2 }
    END { for (n in r) if (r[n] > 0) printf "%s\t%d\t%s\n", t, r[n], n }' /proc/$PID/smaps | sort -k2,2nr
}

# sample <elapsed> <phase>: one line of figures about the window that lows_add has read since
# lows_reset, and about the program and its files at this moment. The phase says what the
# window saw: start (before any work), warm (the first minute), ops (a minute of work), ops-end
# (the part of a minute between the last full one and the end of the work), idle (the program
# left alone after the work).
sample() {
  local rss anon rssfile fds threads sqlitemem dbsize imgsize imgfiles
  read -r rss _ rssfile fds threads _ < <(figures_now)
  # The private part of the resident size (heap, stacks, anonymous maps): what the program holds.
  anon=$(awk '/^Anonymous:/ { print $2 }' /proc/$PID/smaps_rollup)
  sqlitemem=-
  if [ "${SOAK_PROBE:-0}" = 1 ]; then
    echo "probe at $1 s" >&2
    sqlitemem=$(gdb -p "$PID" -batch -nx -ex 'print (long long)sqlite3_memory_used()' \
      -ex 'call (void)malloc_stats()' 2>/dev/null | awk '/^\$1 = / { print int($3 / 1024) }')
  fi
  dbsize=$(cat "$DB" "$DB-wal" 2>/dev/null | wc -c)
  imgsize=$(du -sb "$DATA_DIR/images" | cut -f1)
  imgfiles=$(find "$DATA_DIR/images" -type f | wc -l)
  maps_now "$1" >>"$SOAK_OUT.maps"
  files_now "$1" >>"$SOAK_OUT.files"
  printf '%s\t' "$1" "$2" "$LOW_N" "$LOW_RSS" "$LOW_ANON" "$LOW_FILE" "$rss" "$anon" "$rssfile" \
    "$sqlitemem" "$LOW_FDS" "$fds" "$LOW_THREADS" "$threads" "$MAX_CH" "$MAX_Z" "$REAPING" \
    "$dbsize" "$imgsize" >>"$SOAK_OUT"
  printf '%s\n' "$imgfiles" >>"$SOAK_OUT"
}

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

# The history starts at its limit, as a user's does after the first days: every copy of the run
# prunes, and the purge after the pruning runs from the first minute on, which warms it up as it
# does every other kind of work. The copies are stored before the first reading.
fill_started=$SECONDS
# Each copy waits for the one before it to be stored: a copy that replaces the clipboard before
# the program has read it is never seen, and the next copy simply takes its place.
while have=$(db "SELECT count(*) FROM clips"); [ "$have" -lt "$MAX_HISTORY" ]; do
  copy_text
  wait_until 10 db_is $((have + 1)) "SELECT count(*) FROM clips" || true
done
echo "history filled to $have clips in $((SECONDS - fill_started)) s"

printf '%s\t' elapsed_s phase samples rss_floor_kb anon_at_floor_kb file_at_floor_kb rss_kb \
  anon_kb file_kb sqlite_kb fds_floor fds threads_floor threads children_max zombies_max \
  reaped_after_reading db_bytes images_bytes >"$SOAK_OUT"
printf 'image_files\n' >>"$SOAK_OUT"
: >"$SOAK_OUT.maps"
: >"$SOAK_OUT.files"
START=$SECONDS
OPS_DONE=$E2E_DIR/operations-done
lows_reset
lows_add
sample 0 start
(
  # The sampler: a line at every SAMPLE_SECONDS boundary while the work goes on. When the work
  # ends it writes the part of a minute it has read so far (judged only if long enough) and
  # stops; the idle minute after the work is read by the main loop.
  next=$((START + SAMPLE_SECONDS))
  phase=warm
  lows_reset
  while sleep 2; do
    kill -0 "$PID" 2>/dev/null || exit 0
    lows_add
    if [ -e "$OPS_DONE" ]; then
      sample $((SECONDS - START)) ops-end
      exit 0
    fi
    if [ $SECONDS -ge $next ]; then
      sample $((SECONDS - START)) $phase
      phase=ops
      lows_reset
      next=$((next + SAMPLE_SECONDS))
    fi
  done
) &
SAMPLER_PID=$!
E2E_PIDS+=("$SAMPLER_PID")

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
popup_failed=()
popup_round() {  # popup_round restore|hide; a round that goes wrong is counted, not fatal
  local round="$1#$((r + s + 1))@$((SECONDS - START))s"
  "$VX_BIN" --popup 2>/dev/null || true
  wait_until 10 popup_visible || {
    popup_failures=$((popup_failures + 1)) popup_failed+=("$round:not-shown")
    return 0
  }
  if [ "$1" = restore ]; then
    xdotool key --clearmodifiers Down Return
  else
    xdotool key --clearmodifiers Escape
  fi
  wait_until 10 popup_hidden || {
    popup_failures=$((popup_failures + 1)) popup_failed+=("$round:not-hidden")
    xdotool key Escape
  }
}

# Interleave: the counts are spread evenly over the text copies.
total_ops=$((TEXTS + IMAGES + RESTORES + SHOWS))
t=0 i=0 r=0 s=0 n=0 settings_changes=0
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
  # A settings change every 500 operations, the first within the first minute (which warms up
  # every kind of work): the poll interval and the theme, through the table; the theme
  # alternates, so that every change is one.
  if [ $((n % 500)) = 50 ]; then
    settings_changes=$((settings_changes + 1))
    db_write "UPDATE settings SET value='$((400 + RANDOM % 300))' WHERE key='poll_interval_ms'"
    db_write "UPDATE settings SET value='$([ $((settings_changes % 2)) = 1 ] && echo light || echo dark)' WHERE key='theme'"
  fi
  kill -0 "$PID" 2>/dev/null || fail "vellumix ended during the soak"
  pace
done
echo "operations done after $((SECONDS - START)) s: texts=$t images=$i restores=$r shows=$s settings changes=$settings_changes" \
  "(popup rounds that went wrong: $popup_failures; images not stored within 5 s: $images_missed)"
while [ $((SECONDS - START)) -lt "$MIN_SECONDS" ]; do sleep 1; done
touch "$OPS_DONE"
wait "$SAMPLER_PID" || true
# The idle minute: the program left alone after the work. What it holds now is what it keeps,
# so its floor is the plainest sign of a leak, judged like every other minute.
lows_reset
idle_end=$((SECONDS + IDLE_SECONDS))
while [ $SECONDS -lt $idle_end ]; do
  sleep 2
  kill -0 "$PID" 2>/dev/null || fail "vellumix ended during the idle minute"
  lows_add
done
sample $((SECONDS - START)) idle

# Verdict. Every window after the first minute with at least MIN_SAMPLES readings is judged
# against the window after the first minute (the reference); a shorter window (the end of the
# work cut a minute short) is listed, not judged: a floor of a few readings is not a floor.
problems=()
[ "$popup_failures" = 0 ] || problems+=("$popup_failures popup rounds did not show or hide: ${popup_failed[*]}")
wait_until 30 db_is ok "PRAGMA integrity_check" || problems+=("integrity_check: $(db 'PRAGMA integrity_check' | head -3)")
want=$(db "SELECT id FROM clips WHERE type='image' AND image_path<>''" | sort -n |
  awk '{ print $1 ".png"; print $1 "_thumb.png" }' | sort)
have=$(find "$DATA_DIR/images" -type f -printf '%f\n' | sort)
[ "$want" = "$have" ] || problems+=("image directory differs from the image clips: $(diff <(echo "$want") <(echo "$have") | head -5 | tr '\n' ' ')")
judged=$(awk -F'\t' -v min="$MIN_SAMPLES" '
  NR == 4 { ref = $4 }
  NR > 2 && $2 != "warm" && $3 >= min { printf "%s:%s@%ss=%s ", $2, $3, $1, $4 - ref }
  NR > 2 && $2 != "warm" && $3 < min { printf "(%s:%s@%ss not judged) ", $2, $3, $1 }' "$SOAK_OUT")
echo "children seen ended but not yet reaped, and reaped within a second: $(awk -F'\t' 'NR > 1 { n += $17 } END { print n + 0 }' "$SOAK_OUT")"
echo "windows after the first minute (phase:readings@end, floor minus the reference in kB): $judged"
problems+=($(awk -F'\t' -v min="$MIN_SAMPLES" '
  NR >= 2 {
    if ($16 > 0) print "zombie_in_the_window_ending_at_" $1 "s"
    if ($15 > 1) ch = 1
  }
  # The first minute warms up (the history fills, the caches too); the floors of the minute
  # after it are the reference that the rest must keep.
  NR == 4 {
    if ($3 < min) { print "reference_minute_has_only_" $3 "_readings"; exit }
    rss0 = $4; fds0 = $11; th0 = $13
  }
  NR >= 4 && $3 >= min {
    if ($4 - rss0 > 2048 && $4 - rss0 > grew) { grew = $4 - rss0; at = $1 }
    # The one process serving a restored image comes and goes, with its pipe and its waiter.
    if ($11 > fds0 + 2) fd = 1
    if ($13 > th0 + 1) th = 1
    if ($2 == "idle") idle = 1
  }
  END {
    if (grew) print "memory_grew_" grew "kB_after_the_first_minute_(window_ending_at_" at "s)"
    if (fd) print "descriptors_not_flat"
    if (th) print "threads_not_flat"
    if (ch) print "children_not_flat"
    if (rss0 != "" && !idle) print "no_idle_minute_judged"
  }' "$SOAK_OUT"))
column -t -s $'\t' "$SOAK_OUT"
echo "rows: $(db 'SELECT count(*) FROM clips') (max_history $MAX_HISTORY)"
if [ ${#problems[@]} -eq 0 ]; then
  echo "PASS (samples in $SOAK_OUT)"
else
  printf 'FAIL: %s\n' "${problems[@]}"
  exit 1
fi
