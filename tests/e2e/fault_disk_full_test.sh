#!/usr/bin/env bash
# The data directory's file system fills up while clips are stored: the clip is not stored, the
# failure is logged once, nothing is left half-written, and capture resumes once space returns.
# The user is told once that recording stopped (a notification, the tray's tooltip) however many
# copies are lost, and once that it resumed.
# Needs a small tmpfs of its own, so it runs only where this user may mount one.
source "$VX_E2E_LIB"
e2e_setup

use_small_disk 3m

watch_notifications
start_vellumix
copy_text "stored before the disk filled"
wait_until 10 db_is 1 "SELECT count(*) FROM clips" || fail "first clip not stored"

# hash_of <file>: the content hash the program logs for a clip.
hash_of() { sha256sum "$1" | cut -d' ' -f1; }
# problems_for <hash>: the WARN and ERROR lines that name the clip.
problems_for() { grep -E 'level=(WARN|ERROR)' "$VX_LOG" | grep -cF "hash=$1" || true; }
# has_problem <hash>: at least one such line (use with wait_until).
has_problem() { [ "$(problems_for "$1")" -ge 1 ]; }

# Fill every block, then copy a text and an image that cannot fit.
dd if=/dev/zero of="$FILLER" bs=4k 2>/dev/null || true
[ "$(df --output=avail "$XDG_DATA_HOME" | tail -1 | tr -d ' ')" = 0 ] || fail "disk not full"

head -c 400000 /dev/urandom | base64 -w 120 >"$E2E_DIR/big.txt"
text_hash=$(hash_of "$E2E_DIR/big.txt")
xclip -selection clipboard -i "$E2E_DIR/big.txt"
wait_until 15 has_problem "$text_hash" || fail "no failure logged for the text"

convert -size 300x300 plasma:fractal "$E2E_DIR/picture.png"
image_hash=$(hash_of "$E2E_DIR/picture.png")
xclip -selection clipboard -t image/png -i "$E2E_DIR/picture.png"
wait_until 15 has_problem "$image_hash" || fail "no failure logged for the image"

# A later copy proves the consumer has finished with both before counting.
copy_text "marker while full"
marker_hash=$(printf '%s' "marker while full" | sha256sum | cut -d' ' -f1)
wait_until 15 has_problem "$marker_hash" || fail "the marker copy was not refused"
[ "$(problems_for "$text_hash")" = 1 ] || fail "the text failure was not logged exactly once"
[ "$(problems_for "$image_hash")" = 1 ] || fail "the image failure was not logged exactly once"

# Told once, where the user looks: three copies were lost, one notification, one state.
stopped="Not recording: the disk is full. Copies are kept again once space is freed."
resumed="Recording resumed: copies are kept again."
wait_until 10 notification_seen "$stopped" || fail "no notification that recording stopped"
[ "$(notification_count "$stopped")" = 1 ] || fail "recording stopped was notified $(notification_count "$stopped") times"
[ "$(log_count 'msg="recording stopped by a fault" reason="disk full"')" = 1 ] ||
  fail "the stop was not logged exactly once"
wait_until 10 tooltip_shown "Vellumix — not recording: the disk is full" ||
  fail "the tooltip does not say that recording stopped"
[ "$(notification_count "$resumed")" = 0 ] || fail "resumed while the disk was still full"

# Nothing half-written: no row for either clip, no image file, the database intact.
rm -f "$FILLER"
[ "$(db "SELECT count(*) FROM clips WHERE hash IN ('$text_hash', '$image_hash')")" = 0 ] ||
  fail "a clip copied while the disk was full was stored"
[ "$(db "SELECT count(*) FROM clips WHERE type='image'")" = 0 ] || fail "an image row was left behind"
[ -z "$(ls -A "$DATA_DIR/images")" ] || fail "files left in images/: $(ls "$DATA_DIR/images")"
[ "$(db 'PRAGMA integrity_check')" = ok ] || fail "integrity check failed"

# Space is back: both kinds are captured again.
copy_text "stored after space returned"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='stored after space returned'" ||
  fail "capture did not resume"
wait_until 10 notification_seen "$resumed" || fail "no notification that recording resumed"
wait_until 10 tooltip_shown "Vellumix — 2 clips stored" || fail "the tooltip did not return to the count"
xclip -selection clipboard -t image/png -i "$E2E_DIR/picture.png"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE type='image' AND image_path<>''" ||
  fail "image capture did not resume"
[ "$(find "$DATA_DIR/images" -type f | wc -l)" = 2 ] || fail "image files: $(ls "$DATA_DIR/images")"
[ "$(notification_count "$resumed")" = 1 ] || fail "resumed was notified more than once"
[ "$(notification_count "$stopped")" = 1 ] || fail "recording stopped was notified again"
kill -0 "$VX_PID" || fail "vellumix ended"
echo "disk full scenario passed"
