# Timing helpers shared by the shell benchmarks. Expects RUNS to be set.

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
