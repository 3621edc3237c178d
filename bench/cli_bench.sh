#!/usr/bin/env bash
# The command line's figures on a history of CLIPS (default 100,000) realistic text clips:
#   - `vellumix list --limit 200`, exec to exit, with no instance and beside a running one
#   - `vellumix count`, exec to exit
#   - `vellumix copy ID` until the clipboard holds the clip (the clipboard is read with xclip in a
#     loop, so the figure includes up to one xclip run of waiting)
#   - /bin/true in the same run, the floor of starting any process
# Medians of RUNS (default 50) runs.
# Usage: bench/cli_bench.sh [path/to/vellumix]   (default build/vellumix)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export VX_BIN=${1:-$here/../build/vellumix}
VX_BIN=$(realpath "$VX_BIN")
RUNS=${RUNS:-50}
CLIPS=${CLIPS:-100000}
source "$here/../tests/e2e/lib.sh"
e2e_setup

source "$here/timing.sh"

start_vellumix
stop_vellumix TERM
db "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $CLIPS)
    INSERT INTO clips(type, content, hash, created_at)
    SELECT 'text', 'benchmark clip ' || i || ' ' || substr(hex(randomblob(200)), 1, 20 + (i * 37) % 380),
           lower(hex(randomblob(32))), strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-' || i || ' minutes')
    FROM n;"
echo "history: $(db 'SELECT count(*) FROM clips') clips"

echo "list --limit 200, no instance:   median $(time_runs "$VX_BIN" list --limit 200) us"
echo "count, no instance:              median $(time_runs "$VX_BIN" count) us"
start_vellumix
echo "list --limit 200, beside one:    median $(time_runs "$VX_BIN" list --limit 200) us"

copies=()
for run in $(seq 1 "$RUNS"); do
  id=$(( (run % 2) + 1 ))
  want=$(db "SELECT content FROM clips WHERE id = $id")
  t0=${EPOCHREALTIME/./}
  "$VX_BIN" copy "$id"
  until [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$want" ]; do :; done
  t1=${EPOCHREALTIME/./}
  copies+=($((t1 - t0)))
done
echo "copy ID until the clipboard has it: median $(printf '%s\n' "${copies[@]}" | median) us"
echo "/bin/true:                       median $(time_runs /bin/true) us"
stop_vellumix TERM
