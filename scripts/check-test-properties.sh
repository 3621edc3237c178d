#!/usr/bin/env bash
# Every test of a build tree has a TIMEOUT of its own and at least one label: without a timeout a
# hung test holds the run until the preset's default ends it, and without a label `ctest -L` and
# `-LE` silently leave it out. Fails, naming each test and what it lacks.
#
# The tests are those that `ctest --show-only` lists, so the GoogleTest cases that
# gtest_discover_tests (DISCOVERY_MODE PRE_TEST) registers while CTest starts are checked one by
# one, with the properties they really get; a test binary that is not built shows up as
# <name>_NOT_BUILT without either and fails the check too.
#
# Usage: scripts/check-test-properties.sh <build dir>
set -euo pipefail
build=${1:?usage: $0 <build dir>}

# Debian's python3 (scripts/install-deps.sh installs it): the one on PATH may be another.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# What the test binaries print on stderr while they list their cases (Qt's start-up warnings) is
# shown only when the listing fails.
if ! "${CTEST:-ctest}" --test-dir "$build" --show-only=json-v1 >"$tmp/tests.json" 2>"$tmp/stderr"; then
  echo "ctest --show-only failed in $build:" >&2
  cat "$tmp/stderr" >&2
  exit 1
fi

"$python" - "$tmp/tests.json" <<'EOF'
import json
import sys

with open(sys.argv[1]) as f:
    tests = json.load(f).get("tests", [])
if not tests:
    sys.exit("no tests registered: nothing was checked")

lacking = []
for test in tests:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    missing = []
    try:
        if float(props.get("TIMEOUT", 0)) <= 0:
            missing.append("TIMEOUT")
    except (TypeError, ValueError):
        missing.append("TIMEOUT")
    labels = props.get("LABELS") or []
    if isinstance(labels, str):
        labels = [labels]
    if not [label for label in labels if label]:
        missing.append("LABELS")
    if missing:
        lacking.append(f"{test['name']}: no {' and no '.join(missing)}")

if lacking:
    print(f"{len(lacking)} of {len(tests)} tests lack a TIMEOUT or a LABELS property:")
    print("\n".join(sorted(lacking)))
    sys.exit(1)
print(f"all {len(tests)} tests have a timeout and a label")
EOF
