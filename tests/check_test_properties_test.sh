#!/usr/bin/env bash
# scripts/check-test-properties.sh on two planted build trees: one whose tests lack a timeout or a
# label in each way there is (among them a test registered only while CTest starts, as
# gtest_discover_tests' PRE_TEST mode registers the GoogleTest cases), which it must name, test by
# test, and fail on; and one where every test has both, which it must pass.
set -euo pipefail
check=${1:?usage: $0 <scripts/check-test-properties.sh>}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# plant <dir> <CMakeLists.txt body>: configures a project without a compiler.
plant() {
  mkdir -p "$1/src"
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(planted NONE)\nenable_testing()\n%s\n' \
    "$2" >"$1/src/CMakeLists.txt"
  "${CMAKE:-cmake}" -S "$1/src" -B "$1/build" -G Ninja >"$1/configure.log" 2>&1 ||
    { cat "$1/configure.log"; exit 1; }
}

# A test added by a file CTest includes when it starts, like the cases of a GoogleTest binary.
late='file(WRITE ${CMAKE_BINARY_DIR}/late.cmake "add_test(late true)\nset_tests_properties(late PROPERTIES @PROPS@)\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/late.cmake)'

plant "$tmp/gaps" "
add_test(NAME complete COMMAND true)
set_tests_properties(complete PROPERTIES TIMEOUT 10 LABELS \"unit;x11\")
add_test(NAME no_timeout COMMAND true)
set_tests_properties(no_timeout PROPERTIES LABELS unit)
add_test(NAME zero_timeout COMMAND true)
set_tests_properties(zero_timeout PROPERTIES TIMEOUT 0 LABELS unit)
add_test(NAME no_label COMMAND true)
set_tests_properties(no_label PROPERTIES TIMEOUT 10)
add_test(NAME bare COMMAND true)
${late//@PROPS@/LABELS unit}"

if out=$(bash "$check" "$tmp/gaps/build"); then
  echo "the check passed a tree with gaps:"
  echo "$out"
  exit 1
fi
expected='5 of 6 tests lack a TIMEOUT or a LABELS property:
bare: no TIMEOUT and no LABELS
late: no TIMEOUT
no_label: no LABELS
no_timeout: no TIMEOUT
zero_timeout: no TIMEOUT'
if [ "$out" != "$expected" ]; then
  printf 'the check named the gaps wrongly; expected:\n%s\ngot:\n%s\n' "$expected" "$out"
  exit 1
fi

plant "$tmp/whole" "
add_test(NAME complete COMMAND true)
set_tests_properties(complete PROPERTIES TIMEOUT 10 LABELS \"unit;x11\")
${late//@PROPS@/TIMEOUT 5 LABELS e2e}"
out=$(bash "$check" "$tmp/whole/build") || { echo "the check failed a tree without gaps:"; echo "$out"; exit 1; }
[ "$out" = "all 2 tests have a timeout and a label" ] || { echo "unexpected: $out"; exit 1; }
echo "the check names every gap and passes a tree without any"
