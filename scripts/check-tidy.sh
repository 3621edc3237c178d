#!/usr/bin/env bash
# Runs the checks that .clang-tidy lists over every C++ source under src/ (and the headers they
# include from src/), with the compile commands of the clang-threads build. Any finding fails.
#
# Usage: scripts/check-tidy.sh [build directory [file pattern]]
#   build directory: default build-clang-threads (`make tidy` configures and builds it first: the
#   sources include the moc output the build generates)
#   file pattern: a regular expression of the sources to check (default: all of src/), e.g.
#   "src/clipboard/" or "src/base/(logger|process)"
# TIDY_JOBS sets how many files are checked at once (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-clang-threads}
files=${2:-^$root/src/}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-tidy: $build/compile_commands.json missing: run make threads first" >&2
  exit 2
fi
started=$(date +%s)
status=0
run-clang-tidy-16 -p "$build" -j "${TIDY_JOBS:-2}" -quiet -header-filter "^$root/src/" \
  "$files" >"$build/clang-tidy.log" 2>&1 || status=$?
# The findings only: the tool's own progress lines name every command it ran.
grep -E '(error|warning):' "$build/clang-tidy.log" | grep -v 'warnings generated' | sort -u || true
echo "check-tidy: files=$(grep -c '^clang-tidy' "$build/clang-tidy.log" || true) status=$status took=$(($(date +%s) - started))s"
exit "$status"
