#!/usr/bin/env bash
# Fuzzes every target for FUZZ_SECONDS seconds each (default 60) with AFL++, then prints what
# each run did. Usage: scripts/fuzz.sh [target...]   (all targets by default)
#
# The targets are built with AFL++'s classic instrumentation (afl-g++ over g++; clang 14 cannot
# compile this code base) in build-fuzz/. Findings are left in build-fuzz/findings/<target>/;
# every crash found belongs, once fixed, in tests/fuzz/regressions/<target>/, which the ordinary
# test suite replays.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH=${FUZZ_SECONDS:-60}
BUILD=build-fuzz
ALL=(cli commands shortcut settings ipc search image display placement)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${ALL[@]}")

if ! command -v afl-fuzz >/dev/null; then
  sudo=()
  [ "$(id -u)" = 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends afl++
fi

if [ ! -f "$BUILD/build.ninja" ]; then
  AFL_QUIET=1 cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=afl-g++ -DCMAKE_C_COMPILER=afl-gcc \
    -DVX_FUZZ_AFL=ON -DVX_BUILD_BENCH=OFF -DVX_WERROR=OFF
fi
AFL_QUIET=1 cmake --build "$BUILD" -j2 --target $(printf 'fuzz_%s ' "${targets[@]}")

export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 \
  AFL_SKIP_BIN_CHECK=0 QT_QPA_PLATFORM=offscreen
summary=()
for t in "${targets[@]}"; do
  out=$BUILD/findings/$t
  rm -rf "$out"
  mkdir -p "$BUILD/findings"
  echo "== fuzzing $t for ${SECONDS_EACH}s"
  afl-fuzz -V "$SECONDS_EACH" -m none -t 2000 -i "tests/fuzz/corpus/$t" -o "$out" \
    -- "$BUILD/tests/fuzz/fuzz_$t" >"$out.log" 2>&1 || true
  stats=$out/default/fuzzer_stats
  if [ -f "$stats" ]; then
    get() { awk -F' *: *' -v k="$1" '$1 == k { print $2 }' "$stats"; }
    summary+=("$(printf '%-10s %6ss  execs=%-9s corpus=%-5s crashes=%-3s hangs=%s' "$t" \
      "$(get run_time)" "$(get execs_done)" "$(get corpus_count)" "$(get saved_crashes)" \
      "$(get saved_hangs)")")
  else
    summary+=("$t: afl-fuzz did not run; see $out.log")
  fi
done
printf '%s\n' "${summary[@]}"
