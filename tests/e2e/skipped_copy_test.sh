#!/usr/bin/env bash
# A copy too large to keep (an image over the 10 MB limit) is not recorded, and the tray's tooltip
# says so on a line of its own until the next copy is recorded. No notification: nothing stopped.
source "$VX_E2E_LIB"
e2e_setup
watch_notifications
start_vellumix
wait_until 10 tooltip_shown "Vellumix — no clips stored" || fail "no count in the tooltip"

head -c $((23 * 1024 * 1024)) /dev/urandom >"$E2E_DIR/huge.png"
xclip -selection clipboard -t image/png -i "$E2E_DIR/huge.png"
wait_until 30 tooltip_shown 'Vellumix — no clips stored\nLast copy too large to keep: image over 10 MB' ||
  fail "the tooltip does not name the skipped copy"
[ "$(db 'SELECT count(*) FROM clips')" = 0 ] || fail "the image was recorded"

copy_text "small enough"
wait_until 10 tooltip_shown "Vellumix — 1 clip stored" || fail "the skipped copy stayed in the tooltip"
[ "$(notification_count Vellumix)" = 0 ] || fail "a notification was sent for a skipped copy"
echo "skipped copy scenario passed"
