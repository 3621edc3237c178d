#!/usr/bin/env bash
# The whole program with its history at the limit (max_history = the number of clips), under a
# private Xvfb with openbox and a session bus, for each history of CLIPS clips:
#   - the first start (which migrates a history of an earlier schema), then exec to "startup
#     complete": median of RUNS starts;
#   - CPU per stored copy: COPIES texts of 200 characters copied with xclip, one every 0.5-1 s;
#     every copy prunes one clip, and the purges that follow wipe them; the process's CPU
#     (children included) over the run divided by the copies stored;
#   - resident memory (VmRSS) after the copies;
#   - a deleted text gone from every file: `vellumix delete ID` of a clip of the middle of the
#     history, then the time until no file of the data directory holds its text;
#   - search of a common word ("common", in every clip), first 200 results, through the command
#     line (`vellumix list --limit 200 --query common`, exec to exit; median of RUNS), and of a
#     rare one ("rareword", one clip in 100,000).
# Histories are made by bench/make_history.py in the schema of version 8 (the last with one
# full-text index) and kept in CACHE_DIR (default /tmp/vellumix-limit-bench); each run works on a
# copy, so a binary of that version (main before the partitioned index) takes it as it is and a
# newer one migrates it at its first start. Run it once per binary, on the same histories:
#   bench/limit_bench.sh build/vellumix; bench/limit_bench.sh /path/to/older/vellumix
# Usage: bench/limit_bench.sh [path/to/vellumix]   (default build/vellumix)
# Environment: CLIPS (default "5000 100000 1000000"), COPIES (default 40), RUNS (default 5),
# CACHE_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export VX_BIN=${1:-$here/../build/vellumix}
VX_BIN=$(realpath "$VX_BIN")
CLIPS=${CLIPS:-5000 100000 1000000}
COPIES=${COPIES:-40}
RUNS=${RUNS:-5}
CACHE_DIR=${CACHE_DIR:-/tmp/vellumix-limit-bench}
mkdir -p "$CACHE_DIR"
source "$here/timing.sh"
source "$here/../tests/e2e/lib.sh"
e2e_setup

cpu_ticks() { awk '{print $14 + $15 + $16 + $17}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

history_file() {
  local n=$1 file=$CACHE_DIR/history-$1.db
  if [ ! -f "$file.done" ]; then
    echo "generating a history of $n clips in $file..." >&2
    /usr/bin/python3 "$here/make_history.py" "$file" "$n"
    touch "$file.done"
  fi
  echo "$file"
}

# files_hold <text>: some file of the data directory holds the text.
files_hold() { grep -qaF -- "$1" "$DATA_DIR"/vellumix.db*; }

uptime
echo "binary: $VX_BIN"
for n in $CLIPS; do
  file=$(history_file "$n")
  stop_vellumix TERM
  rm -rf "$DATA_DIR"
  mkdir -p "$DATA_DIR"
  cp "$file" "$DB"
  db "UPDATE settings SET value = '$n' WHERE key = 'max_history'"
  t0=$(now_ns)
  start_vellumix_slow() {
    VX_LOG=$E2E_DIR/first.$n.log
    "$VX_BIN" --debug 2>"$VX_LOG" &
    VX_PID=$!
    wait_until 3600 grep -q 'msg="startup complete"' "$VX_LOG" || fail "no startup complete"
  }
  start_vellumix_slow
  t1=$(line_ns "$(grep 'msg="startup complete"' "$VX_LOG")")
  echo "[$n clips] first start (with any migration): $(((t1 - t0) / 1000000)) ms"
  stop_vellumix TERM
  samples=()
  startup_times "$RUNS" 600 samples
  echo "[$n clips] exec to startup complete: median $(printf '%s\n' "${samples[@]}" | median) ms (runs: ${samples[*]})"

  start_vellumix
  before=$(db 'SELECT count(*) FROM clips')
  c0=$(cpu_ticks "$VX_PID")
  last=""
  for i in $(seq 1 "$COPIES"); do
    last="limitbench$RANDOM$i $(head -c 300 /dev/urandom | base64 -w0 | tr -d '+/=' | head -c 180)"
    copy_text "$last"
    sleep "0.$((5 + RANDOM % 5))"
  done
  wait_until 60 db_is 1 "SELECT count(*) FROM clips WHERE content = '$last'" || fail "the last copy was not stored"
  # The last purge is due at most 3 s after the last deletion.
  sleep 4
  c1=$(cpu_ticks "$VX_PID")
  stored=$(log_count 'msg="clip inserted"')
  awk -v d=$((c1 - c0)) -v g="$stored" -v hz="$hz" -v n="$n" \
    'BEGIN {printf "[%s clips] CPU per stored copy at the limit, children included: %.1f ms (%d ticks, %d copies)\n", n, d / hz * 1000 / g, d, g}'
  echo "[$n clips] clips before $before, after $(db 'SELECT count(*) FROM clips'); VmRSS after the copies: $(awk '/VmRSS/ {print $2, $3}' "/proc/$VX_PID/status")"

  id=$(db "SELECT id FROM clips ORDER BY id LIMIT 1 OFFSET $((before / 2))")
  text=$(db "SELECT substr(content, 1, 60) FROM clips WHERE id = $id")
  files_hold "$text" || fail "the text of clip $id is in no file before its deletion"
  t0=$(now_ns)
  "$VX_BIN" delete "$id" || fail "delete $id failed"
  while files_hold "$text"; do
    [ $((($(now_ns) - t0) / 1000000000)) -lt 120 ] || break
    sleep 0.05
  done
  echo "[$n clips] delete of clip $id to its text gone from every file: $((($(now_ns) - t0) / 1000000)) ms"

  for word in common rareword; do
    samples=()
    for _ in $(seq 1 "$RUNS"); do
      t0=$(now_ns)
      got=$("$VX_BIN" list --limit 200 --query "$word" | wc -l)
      samples+=($((($(now_ns) - t0) / 1000000)))
    done
    echo "[$n clips] list --limit 200 --query $word ($got lines): median $(printf '%s\n' "${samples[@]}" | median) ms (runs: ${samples[*]})"
  done
  stop_vellumix TERM
done
uptime
