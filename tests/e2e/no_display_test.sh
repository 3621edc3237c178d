#!/usr/bin/env bash
# Started where there is no X display (a text console, ssh, an autostart that runs too early):
# one ERROR line naming DISPLAY, status 1, no core file, and nothing built.
source "$VX_E2E_LIB"
E2E_DIR=$(mktemp -d /tmp/vellumix-e2e.XXXXXX)
trap 'rm -rf "$E2E_DIR"' EXIT
export HOME=$E2E_DIR/home
mkdir -p "$HOME"
cd "$E2E_DIR"
ulimit -c unlimited

for display in unset ":$((RANDOM % 1000 + 5000))"; do
  log=$E2E_DIR/vellumix.log
  status=0
  if [ "$display" = unset ]; then
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$VX_BIN" 2>"$log" || status=$?
  else
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" "$VX_BIN" 2>"$log" || status=$?
  fi
  [ $status = 1 ] || fail "DISPLAY $display: exit status $status: $(cat "$log")"
  errors=$(grep -c 'level=ERROR' "$log" || true)
  [ "$errors" = 1 ] || fail "DISPLAY $display: $errors ERROR lines: $(cat "$log")"
  grep -q 'level=ERROR msg="could not open the X display named by DISPLAY"' "$log" ||
    fail "DISPLAY $display: $(cat "$log")"
  ! grep -q 'level=WARN' "$log" || fail "DISPLAY $display: warnings: $(cat "$log")"
  ! ls "$E2E_DIR" | grep -q '^core' || fail "DISPLAY $display: a core file was written"
  [ ! -e "$HOME/.local/share/vellumix/vellumix.db" ] || fail "DISPLAY $display: database created"
done
echo "no display scenario passed"
