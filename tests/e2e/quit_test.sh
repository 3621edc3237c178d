#!/usr/bin/env bash
# Quit from the tray menu runs the quit sequence; SIGTERM ends without it; the next start is clean.
source "$VX_E2E_LIB"
e2e_setup
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
E2E_PIDS+=($!)
wait_until 5 xdotool search --name '^panel$' || fail "no tray host"
start_vellumix
wait_until 5 log_has 'msg="system tray ready"' || fail "tray not ready"
copy_text "kept across restarts"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE type='text'" || fail "clip not stored"

# The tray icon docks in trayer's panel, which then grows from 2 pixels to the icon's width; the
# icon's context menu has Quit as its last entry.
panel=$(xdotool search --name '^panel$' | head -n 1)
panel_width() { eval "$(xdotool getwindowgeometry --shell "$panel")"; [ "$WIDTH" -ge 16 ]; }
wait_until 10 panel_width || fail "the tray icon did not dock"
eval "$(xdotool getwindowgeometry --shell "$panel")"
# Choose an image in the popup: vellumix serves it itself, with no process of its own.
convert -size 16x16 xc:orange "$E2E_DIR/dot.png"
xclip -selection clipboard -t image/png -i "$E2E_DIR/dot.png"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE type='image'" || fail "image not stored"
xdotool key ctrl+shift+v
wait_until 5 popup_visible || fail "popup did not open"
wait_until 10 window_active '^Vellumix$' || fail "the popup did not take the focus"
xdotool key Return
wait_until 5 popup_hidden || fail "popup did not hide"
stored_png=$(db "SELECT image_path FROM clips WHERE type='image'")
wait_until 5 bash -c "xclip -selection clipboard -t image/png -o | cmp -s - '$stored_png'" ||
  fail "the restored image is not served"
children=$(pgrep -P "$VX_PID" || true)
[ -z "$children" ] || fail "the restore left processes running: $children"
tray_menu Up Return
wait_until 10 bash -c "! kill -0 $VX_PID 2>/dev/null" || fail "vellumix did not quit from the tray"
status=0
wait "$VX_PID" || status=$?
VX_PID=""
# What vellumix served ends with it.
! xclip -selection clipboard -t image/png -o >/dev/null 2>&1 || fail "the image outlived vellumix"
[ $status = 0 ] || fail "exit status $status after quit"
order=$(grep -o -E 'msg="(quit requested — beginning shutdown|database closing|shutdown complete|vellumix exited)"' "$VX_LOG" |
  tr -d '"' | sed 's/^msg=//' | paste -sd'|')
[ "$order" = "quit requested — beginning shutdown|database closing|shutdown complete|vellumix exited" ] ||
  fail "quit sequence: $order"
[ ! -e "$SOCK" ] || fail "socket file left behind"

# SIGTERM ends the event loop without the quit sequence.
start_vellumix
stop_vellumix TERM
log_has 'msg="vellumix exited"' || fail "no exit line after SIGTERM"
! log_has 'msg="shutdown complete"' || fail "SIGTERM ran the quit sequence"

# The next start is clean and keeps the history.
start_vellumix
[ "$(db "SELECT content FROM clips WHERE type='text'")" = "kept across restarts" ] || fail "history lost"
[ "$(db 'PRAGMA integrity_check')" = ok ] || fail "integrity check failed"
echo "quit scenario passed"
