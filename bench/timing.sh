# Timing helpers shared by the shell benchmarks. time_runs expects RUNS to be set.

# The median of the numbers on standard input.
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

# Prints the median wall time in microseconds of running "$@" RUNS times.
time_runs() {
  local samples=() t0 t1
  for _ in $(seq 1 "$RUNS"); do
    # EPOCHREALTIME is read by the shell itself: no process of its own in the figure.
    t0=${EPOCHREALTIME/./}
    "$@" >/dev/null 2>&1
    t1=${EPOCHREALTIME/./}
    samples+=($((t1 - t0)))
  done
  printf '%s\n' "${samples[@]}" | median
}

now_ns() { date +%s%N; }
# The time of a log line of the program as nanoseconds since the epoch.
line_ns() { date -d "$(sed -E 's/^time=([^ ]+) .*/\1/' <<<"$1")" +%s%N; }

# startup_times <runs> <timeout in s> <array name>: starts "$VX_BIN --debug" <runs> times, each
# until its log says "startup complete", and then stops it; appends to the array the milliseconds
# from exec to that line's time. Uses tests/e2e/lib.sh (wait_until, stop_vellumix, fail).
startup_times() {
  local runs=$1 timeout=$2 run t0 t1
  local -n times=$3
  for run in $(seq 1 "$runs"); do
    VX_LOG=$E2E_DIR/start.$run.log
    t0=$(now_ns)
    "$VX_BIN" --debug 2>"$VX_LOG" &
    VX_PID=$!
    wait_until "$timeout" grep -q 'msg="startup complete"' "$VX_LOG" || fail "no startup complete"
    t1=$(line_ns "$(grep 'msg="startup complete"' "$VX_LOG")")
    times+=($(((t1 - t0) / 1000000)))
    stop_vellumix TERM
  done
}
