#!/usr/bin/env bash
# The clipboard tool dies while a restore hands it a clip: the program logs a WARN, the history
# and the clipboard hold nothing half-written, no zombie is left, and capture and later restores
# go on. Capture reads in-process; restores still set the clipboard through xclip: a text through
# a short-lived `xclip -in` fed on its standard input, an image through a long-lived one.
source "$VX_E2E_LIB"
e2e_setup

# The program's xclip: killed (SIGKILL) after taking 64 KiB of its input, once per trigger file;
# otherwise the real one. Only the program runs it: the test's own copies use the real tool.
REAL_XCLIP=$(command -v xclip)
TRIGGER=$E2E_DIR/kill-next-write
mkdir -p "$E2E_DIR/bin"
cat >"$E2E_DIR/bin/xclip" <<EOF
#!/usr/bin/env bash
for a in "\$@"; do
  if [ "\$a" = -in ] && rm "$TRIGGER" 2>/dev/null; then
    head -c 65536 >/dev/null
    kill -KILL \$\$
  fi
done
exec "$REAL_XCLIP" "\$@"
EOF
chmod +x "$E2E_DIR/bin/xclip"
saved_path=$PATH
export PATH=$E2E_DIR/bin:$PATH
start_vellumix
export PATH=$saved_path

no_zombie() { ! ps --ppid "$VX_PID" -o stat= | grep -q '^Z'; }
# choose_second_row: opens the popup and, once it shows the history as it stands, restores its
# second row (newest first).
choose_second_row() {
  "$VX_BIN" --popup
  wait_until 10 popup_visible || fail "popup did not open"
  wait_until 10 popup_shows_top || fail "the popup did not load the current history"
  wait_until 10 window_active '^Vellumix$' || fail "the popup did not take the focus"
  xdotool key --clearmodifiers Down Return
}

head -c 300000 /dev/urandom | base64 -w 100 >"$E2E_DIR/big.txt"
big_hash=$(sha256sum "$E2E_DIR/big.txt" | cut -d' ' -f1)
xclip -selection clipboard -i "$E2E_DIR/big.txt"
wait_until 15 db_is 1 "SELECT count(*) FROM clips WHERE hash='$big_hash'" || fail "big text not stored"
copy_text "copied last"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='copied last'" ||
  fail "second text not stored"
before=$(db "SELECT id, hash, length(content), created_at FROM clips ORDER BY id")

# The restore of the big text meets a tool that dies halfway through its input.
touch "$TRIGGER"
choose_second_row
wait_until 10 grep -q 'level=WARN msg="restore failed".*hash='"$big_hash" "$VX_LOG" ||
  fail "no WARN for the failed restore"
[ ! -e "$TRIGGER" ] || fail "the restore did not run the clipboard tool"
kill -0 "$VX_PID" || fail "vellumix ended"
# The popup stays open with the error over it; close both, each once it has the keys.
wait_until 10 window_active '^Error' || fail "no error dialog with the focus"
xdotool key --clearmodifiers Return
wait_until 10 window_active '^Vellumix$' || fail "the popup did not take the focus back"
xdotool key --clearmodifiers Escape
wait_until 5 popup_hidden || fail "popup did not close after the error"

wait_until 5 no_zombie || fail "a zombie child is left: $(ps --ppid "$VX_PID" -o pid=,stat=,cmd=)"
clipboard_is "copied last" || fail "the clipboard changed: $(xclip -selection clipboard -o | head -c 80)"
[ "$(db "SELECT id, hash, length(content), created_at FROM clips ORDER BY id")" = "$before" ] ||
  fail "the history changed after the failed restore"
[ "$(db 'PRAGMA integrity_check')" = ok ] || fail "integrity check failed"

# The next restore of the same clip goes through whole, and capture goes on.
choose_second_row
wait_until 10 bash -c "xclip -selection clipboard -o | cmp -s - '$E2E_DIR/big.txt'" ||
  fail "the later restore did not put the whole text back"
wait_until 5 popup_hidden || fail "popup still shown after the restore"
copy_text "copied after the failure"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='copied after the failure'" ||
  fail "capture did not go on"

# An image restore leaves an xclip serving it; killed, it is reaped, and the next image restore
# serves again.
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
owner=$(pgrep -P "$VX_PID" -x xclip) || fail "no xclip serves the restored image"
kill -KILL "$owner"
wait_until 5 no_zombie || fail "the killed image owner was not reaped"
choose_second_row # the text copied over the image is now second
wait_until 10 clipboard_is "over the image" || fail "restore after the kill failed"
choose_second_row
wait_until 10 image_served || fail "image restore after the kill failed"
kill -0 "$VX_PID" || fail "vellumix ended"
[ "$(db 'PRAGMA integrity_check')" = ok ] || fail "integrity check failed at the end"
echo "killed clipboard tool scenario passed"
