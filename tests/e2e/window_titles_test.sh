#!/usr/bin/env bash
# Every window carries exactly its own title, and the window class that the desktop entry's
# StartupWMClass names, so that docks group the windows with the launcher.
source "$VX_E2E_LIB"
e2e_setup
start_tray_host
start_vellumix
wait_until 5 log_has 'msg="system tray ready"' || fail "tray not ready"
copy_text "a clip to delete"
wait_until 10 db_is 1 "SELECT count(*) FROM clips" || fail "clip not stored"

"$VX_BIN" --install-desktop 2>/dev/null || fail "--install-desktop failed"
wm_class=$(sed -n 's/^StartupWMClass=//p' "$HOME/.local/share/applications/"*.desktop)
[ -n "$wm_class" ] || fail "the desktop entry names no StartupWMClass"

# check_window <title>: the newest mapped window titled exactly so has that _NET_WM_NAME and the
# WM_CLASS class of the desktop entry.
check_window() {
  local title=$1 win
  wait_until 10 xdotool search --onlyvisible --name "^$title" || fail "no window titled '$title...'"
  win=$(xdotool search --onlyvisible --name "^$title" | tail -n 1)
  local name
  name=$(xprop -id "$win" _NET_WM_NAME)
  [ "$name" = "_NET_WM_NAME(UTF8_STRING) = \"$title\"" ] || fail "title: $name"
  local class
  class=$(xprop -id "$win" WM_CLASS)
  [ "$class" = "WM_CLASS(STRING) = \"vellumix\", \"$wm_class\"" ] || fail "'$title': $class"
}

# With its rows in, so that the click below meets the first row's delete button.
open_popup_loaded
check_window Vellumix
popup=$(window_named Vellumix)
xdotool mousemove --window "$popup" 282 16 click 1
check_window "Delete clip"
keys_to '^Delete clip$' Escape
wait_until 5 bash -c "! xdotool search --onlyvisible --name '^Delete clip'" || fail "dialog stayed"
xdotool key Escape
wait_until 5 popup_hidden || fail "popup stayed"

open_settings
check_window Settings
# The focus starts in the shortcut entry; ten Tabs reach "Clear all history…".
settings=$(window_named Settings)
xdotool windowactivate --sync "$settings"
xdotool key --delay 50 Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
check_window "Clear all clipboard history"
keys_to '^Clear all clipboard history$' y
check_window "History cleared"
wait_until 5 db_is 0 "SELECT count(*) FROM clips" || fail "history not cleared"
echo "window titles passed"
