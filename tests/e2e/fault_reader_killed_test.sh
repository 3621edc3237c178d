#!/usr/bin/env bash
# Programs reading a restore are killed while it reaches them: vellumix serves the clipboard itself,
# so a reader's end costs it nothing. It keeps serving the whole text to the next reader, the history is
# unchanged, capture and later restores go on, and no restore starts a process.
source "$VX_E2E_LIB"
e2e_setup
start_vellumix

no_children() { [ -z "$(ps --ppid "$VX_PID" -o pid=)" ]; }
# choose_second_row: opens the popup and, once it shows the history as it stands, restores its
# second row (newest first).
choose_second_row() {
  "$VX_BIN" --popup
  wait_until 10 popup_visible || fail "popup did not open"
  wait_until 10 popup_shows_top || fail "the popup did not load the current history"
  wait_until 10 window_active '^Vellumix$' || fail "the popup did not take the focus"
  xdotool key --clearmodifiers Down Return
}

# Large enough to go in several chunks of the incremental protocol.
head -c 6000000 /dev/urandom | base64 -w 100 >"$E2E_DIR/big.txt"
big_hash=$(sha256sum "$E2E_DIR/big.txt" | cut -d' ' -f1)
xclip -selection clipboard -i "$E2E_DIR/big.txt"
wait_until 15 db_is 1 "SELECT count(*) FROM clips WHERE hash='$big_hash'" || fail "big text not stored"
copy_text "copied last"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='copied last'" ||
  fail "second text not stored"
before=$(db "SELECT id, hash, length(content) FROM clips ORDER BY id")

choose_second_row
wait_until 5 popup_hidden || fail "popup still shown after the restore"
wait_until 10 log_has 'msg="clipboard holds our own write; not read"' ||
  fail "the restore was not known as the program's own"
no_children || fail "a restore started a process: $(ps --ppid "$VX_PID" -o pid=,cmd=)"

# Readers killed while the text is on its way to them (the transfer takes tens of milliseconds).
for delay in 0.01 0.03 0.06; do
  xclip -selection clipboard -o >/dev/null &
  reader=$!
  sleep "$delay"
  kill -KILL "$reader" 2>/dev/null || true
  wait "$reader" 2>/dev/null || true
done

kill -0 "$VX_PID" || fail "vellumix ended"
wait_until 10 bash -c "xclip -selection clipboard -o | cmp -s - '$E2E_DIR/big.txt'" ||
  fail "the text was not served whole after a reader died"
[ "$(db "SELECT id, hash, length(content) FROM clips ORDER BY id")" = "$before" ] ||
  fail "the history changed: $(db "SELECT id, hash, length(content) FROM clips ORDER BY id")"
[ "$(db 'PRAGMA integrity_check')" = ok ] || fail "integrity check failed"

# Capture and later restores go on.
copy_text "copied after the reader died"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='copied after the reader died'" ||
  fail "capture did not go on"
choose_second_row
wait_until 10 bash -c "xclip -selection clipboard -o | cmp -s - '$E2E_DIR/big.txt'" ||
  fail "the later restore did not put the whole text back"

# An image restore is served by vellumix too, and a text restore after it replaces it.
convert -size 64x48 plasma:fractal "$E2E_DIR/picture.png"
xclip -selection clipboard -t image/png -i "$E2E_DIR/picture.png"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE type='image' AND image_path<>''" ||
  fail "image not stored"
copy_text "over the image"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='over the image'" ||
  fail "text over the image not stored"
stored_png=$(db "SELECT image_path FROM clips WHERE type='image'")
image_served() { xclip -selection clipboard -t image/png -o | cmp -s - "$stored_png"; }
choose_second_row
wait_until 10 image_served || fail "the image restore did not serve the image"
no_children || fail "an image restore started a process: $(ps --ppid "$VX_PID" -o pid=,cmd=)"
choose_second_row # the text copied over the image is now second
wait_until 10 clipboard_is "over the image" || fail "restore after the image failed"
kill -0 "$VX_PID" || fail "vellumix ended"
[ "$(db 'PRAGMA integrity_check')" = ok ] || fail "integrity check failed at the end"
echo "killed reader scenario passed"
