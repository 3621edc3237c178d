# Shared by the packaging tests: the staged install made by stage.sh and small helpers.
set -euo pipefail

: "${VX_BIN:?}" "${VX_BUILD_DIR:?}" "${VX_SOURCE_DIR:?}" "${VX_STAGE:?}" "${VX_PREFIX:?}"
ROOT=$VX_STAGE$VX_PREFIX
FAILED=0

fail() {
  echo "FAIL: $*" >&2
  FAILED=1
}

# Ends the test with the verdict of every check made so far.
finish() {
  if [ "$FAILED" -ne 0 ]; then exit 1; fi
  echo "PASS"
}

# A fresh temporary directory, removed when the test ends.
TMP=$(mktemp -d /tmp/vellumix-package.XXXXXX)
trap 'rm -rf "$TMP"' EXIT

# The switches of the program's usage text (which --help prints on standard output), one
# "name<TAB>help" line each; the help request's own entry ("-h, --help") is not among them.
usage_switches() {
  "$1" --help 2>/dev/null | awk '
    /^  --[^ ]/ { name = substr($0, 5); next }
    /^    \t/ && name != "" { sub(/^    \t/, ""); print name "\t" $0; name = "" }'
}
