#!/usr/bin/env bash
# The front program's own cost, measured beside an instance running under a private Xvfb:
#   - `vellumix` forwarding to the running instance ("vellumix is already running"), exec to exit
#   - `vellumix --version`, exec to exit
#   - /bin/true, the floor of starting any process on this machine, in the same run
# Each is the median of RUNS (default 200) runs.
# Usage: bench/front_bench.sh [path/to/vellumix]   (default build/vellumix)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export VX_BIN=${1:-$here/../build/vellumix}
VX_BIN=$(realpath "$VX_BIN")
RUNS=${RUNS:-200}
source "$here/../tests/e2e/lib.sh"
e2e_setup

source "$here/timing.sh"

start_vellumix
echo "forward to the running instance: median $(time_runs "$VX_BIN") us"
echo "--version:                       median $(time_runs "$VX_BIN" --version) us"
echo "/bin/true:                       median $(time_runs /bin/true) us"
echo "shared libraries of the front:   $(ldd "$VX_BIN" | wc -l)"
stop_vellumix TERM
