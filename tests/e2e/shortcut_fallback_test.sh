#!/usr/bin/env bash
# A stored popup shortcut that cannot be grabbed falls back to the default, and the user is told
# in a desktop notification: held by another X client (here another instance, with its own data,
# on the same display), or not a shortcut at all (a database written by an older version).
source "$VX_E2E_LIB"
e2e_setup

# Every desktop notification sent on the session bus, as dbus-monitor prints it.
MON=$E2E_DIR/notifications
dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" >"$MON" 2>&1 &
E2E_PIDS+=($!)
wait_until 10 test -s "$MON" || fail "dbus-monitor did not start"
notified() { grep -qF -- "$1" "$MON"; }

# The first instance holds ctrl+shift+v.
start_vellumix
FIRST_PID=$VX_PID
FIRST_LOG=$VX_LOG
log_has 'msg="global hotkey registered" shortcut=ctrl+shift+v' || fail "the first instance has no shortcut"

# A second one with its own data, asking for the same shortcut, takes the built-in default.
export HOME=$E2E_DIR/home2
mkdir -p "$HOME"
VX_PID=""
start_vellumix
log_has 'msg="failed to register global hotkey" shortcut=ctrl+shift+v' || fail "no refusal logged"
log_has 'msg="popup shortcut falls back" shortcut=ctrl+shift+z wanted=ctrl+shift+v' ||
  fail "no fallback to ctrl+shift+z"
wait_until 10 notified 'string "Vellumix — shortcut not available"' || fail "no notification"
notified 'string "Ctrl+Shift+V is taken by another program. Vellumix uses Ctrl+Shift+Z instead; choose another shortcut in Settings."' ||
  fail "the notification does not say what happened: $(cat "$MON")"
# The fallback works: it opens this instance's popup.
xdotool key ctrl+shift+z
wait_until 10 log_has 'msg="hotkey fired" shortcut=ctrl+shift+z' || fail "the fallback shortcut does not fire"
wait_until 10 popup_visible || fail "the fallback shortcut did not open the popup"
xdotool key Escape
wait_until 10 popup_hidden || fail "the popup did not close"
stop_vellumix
VX_PID=$FIRST_PID
VX_LOG=$FIRST_LOG
stop_vellumix

# A stored text the grab does not know (an older version stored it) falls back too, and the
# default then opens the popup.
DB=$HOME/.local/share/vellumix/vellumix.db
db "UPDATE settings SET value = 'ctrl+ctrl+v' WHERE key = 'hotkey'"
start_vellumix
log_has 'msg="popup shortcut falls back" shortcut=ctrl+shift+v wanted=ctrl+ctrl+v' ||
  fail "no fallback from a stored text that is no shortcut"
wait_until 10 notified 'string "Ctrl+Ctrl+V is not a valid shortcut. Vellumix uses Ctrl+Shift+V instead; choose another shortcut in Settings."' ||
  fail "no notification for the invalid stored shortcut"
open_popup
echo "shortcut fallback scenario passed"
