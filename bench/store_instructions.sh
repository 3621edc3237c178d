#!/usr/bin/env bash
# Instructions per call of the store's Insert (a new clip, and a stored clip copied again) beside
# its floor (the same statements on a bare sqlite3 connection), counted by callgrind over the call
# alone: Repository::Insert on one side, store_bench's floorInsert on the other. Load on the
# machine does not move these counts, as it moves wall and CPU times. Beside them, how often each
# call ran the steps that tell what it did (statements stepped and compiled, index seeks, reads
# and writes of the files, page cache and heap given back).
#
# Usage: bench/store_instructions.sh [build/bench/store_bench]
# The history is store_bench's: VX_BENCH_DIR keeps it between runs, VX_BENCH_CLIPS sets its size
# (a kept history of a million clips is used as it is, each run on a copy of it; without
# VX_BENCH_DIR each of the four runs builds its own).
set -euo pipefail

bench=${1:-build/bench/store_bench}
out=$(mktemp -d /tmp/vx-store-instructions.XXXXXX)
trap 'rm -rf "$out"' EXIT
calls=500 # store_bench's iterations of an Insert benchmark, one repetition

# Every run starts from the same history: a copy of the kept one, so that a call and its floor
# store the same clips into the same index.
history=${VX_BENCH_DIR:-}
count() { # <benchmark> <function callgrind counts inside>
  if [ -n "$history" ]; then
    rm -rf "$out/history"
    mkdir "$out/history"
    # The write-ahead file goes along: store_bench leaves its last writes there.
    cp "$history/vellumix.db" "$out/history/"
    if [ -f "$history/vellumix.db-wal" ]; then cp "$history/vellumix.db-wal" "$out/history/"; fi
    export VX_BENCH_DIR="$out/history"
  fi
  VX_BENCH_REPS=1 valgrind --tool=callgrind --toggle-collect="$2" \
    --callgrind-out-file="$out/$1.cg" "$bench" --benchmark_filter="^BM_$1/" >"$out/$1.log" 2>&1 ||
    {
      cat "$out/$1.log" >&2
      exit 1
    }
}

repository='vellumix::history::Repository::Insert(vellumix::base::Context const&, vellumix::domain::Clip const&)'
floor='(anonymous namespace)::floorInsert(*'
for call in Insert InsertExisting; do
  count "${call}_Repository" "$repository"
  count "${call}_Floor" "$floor"
done

uptime
python3 - "$out" "$calls" <<'EOF'
import re, sys

out, calls = sys.argv[1], int(sys.argv[2])
# Each step counts every function whose name holds it (the C library's pread is __libc_pread...).
steps = ["sqlite3_step", "sqlite3VdbeExec", "sqlite3Reprepare", "sqlite3BtreeIndexMoveto",
         "sqlite3BtreeTableMoveto", "pread", "pwrite", "sqlite3_db_release_memory", "malloc_trim"]

def read(path):
    names, total, counts, callee = {}, 0, {}, None
    for line in open(path, errors="replace"):
        m = re.match(r"c?fn=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if m:
            if m.group(2) is not None:
                names[m.group(1)] = m.group(2)
            if line.startswith("cfn="):
                callee = names.get(m.group(1), "")
            continue
        if line.startswith("calls=") and callee is not None:
            n = int(line.split("=")[1].split()[0])
            base = re.sub(r"[(@'].*$", "", callee.split("::")[-1] if "::" in callee else callee)
            counts[base] = counts.get(base, 0) + n
            continue
        m = re.match(r"(?:totals|summary): (\d+)", line)
        if m:
            total = int(m.group(1))
    return total, counts

print(f"\ninstructions per call ({calls} calls each)   repository        floor    ratio")
table = {}
for call in ("Insert", "InsertExisting"):
    repo = read(f"{out}/{call}_Repository.cg")
    floor = read(f"{out}/{call}_Floor.cg")
    table[call] = (repo, floor)
    print(f"{call:<40} {repo[0] / calls:>12,.0f} {floor[0] / calls:>12,.0f} "
          f"{repo[0] / floor[0]:>7.3f}x")
for call, (repo, floor) in table.items():
    print(f"\n{call}: per call            repository    floor")
    for s in steps:
        r, f = (sum(n for name, n in side[1].items() if s in name) for side in (repo, floor))
        print(f"  {s:<28} {r / calls:>10.2f} {f / calls:>8.2f}")
EOF
