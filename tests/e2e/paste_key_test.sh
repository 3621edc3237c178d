#!/usr/bin/env bash
# Auto-paste sends the paste key the focused window itself wants: ctrl+v to a GUI program even
# when a shell started it, shift+Insert (65379) to a terminal, known by its process name or its
# WM_CLASS.
# The target is tests/x11_owner's window, which records the keys it receives.
source "$VX_E2E_LIB"
: "${VX_TEST_OWNER:?VX_TEST_OWNER must name the vx_test_owner binary}"
e2e_setup
start_vellumix
store_setting auto_paste true
copy_text "pasted by key"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='pasted by key'" || fail "clip not stored"

# paste_into <label> <expected key> <command...>: starts the window with the command, chooses the
# newest clip from the popup over it, and checks the key the window received.
paste_into() {
  local label=$1 want=$2
  shift 2
  local keys=$E2E_DIR/keys.$RANDOM
  : >"$keys"
  "$@" "$keys" >"$E2E_DIR/window.out" 2>&1 &
  local pid=$!
  E2E_PIDS+=($pid)
  wait_until 10 grep -q '^ready' "$E2E_DIR/window.out" || fail "$label: window did not start"
  local win
  win=$(sed -n 's/^window //p' "$E2E_DIR/window.out")
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  wait_until 5 sh -c "[ \"\$(xdotool getwindowfocus)\" = $win ]" || fail "$label: window not focused"
  open_popup_loaded
  xdotool key Return
  wait_until 10 grep -q . "$keys" || fail "$label: the window received no key"
  [ "$(cat "$keys")" = "$want" ] || fail "$label: the window received '$(cat "$keys")', want '$want'"
  kill "$pid" 2>/dev/null || true
  wait_until 5 popup_hidden || true
  # The paste holds the popup's shortcut back while it sends its key; the next round needs it.
  PASTES=$((${PASTES:-0} + 1))
  wait_until 5 sh -c "[ \$(grep -c 'msg=\"pasteClip: restored popup hotkey\"' '$VX_LOG') -ge $PASTES ]" ||
    fail "$label: the popup shortcut was not restored after the paste"
}

# A GUI program started by a shell that stays its parent (bash -c with a second command).
paste_into "GUI program under bash" ctrl+v \
  bash -c '"$0" window vxapp VxApp "$1"; true' "$VX_TEST_OWNER"
# A terminal by its process name (the binary run under the name "kitty").
ln -s "$VX_TEST_OWNER" "$E2E_DIR/kitty"
paste_into "terminal by process name" shift+65379 "$E2E_DIR/kitty" window vxterm VxTerm
# A terminal by its WM_CLASS alone.
paste_into "terminal by WM_CLASS" shift+65379 "$VX_TEST_OWNER" window urxvt URxvt
echo "paste key scenario passed"
