#!/usr/bin/env bash
# A 20 MB text copied with xclip is stored whole, comes back byte for byte when chosen in the
# popup, and leaves the program's resident memory near where it started.
source "$VX_E2E_LIB"
e2e_setup
start_vellumix
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$VX_PID/status"; }
# rss_steady: the resident size moved by less than 1 MB over half a second (the sampling step of
# a condition on a rate, the only wait for time here).
rss_steady() {
  local a b
  a=$(rss_kb)
  sleep 0.5
  b=$(rss_kb)
  [ $((b > a ? b - a : a - b)) -lt 1024 ]
}
# The reference: the started program once what it does after the start has settled.
wait_until 20 rss_steady || fail "resident memory did not settle after the start"
base=$(rss_kb)

big=$E2E_DIR/big.txt
head -c 15000000 /dev/urandom | base64 >"$big"
size=$(stat -c %s "$big")
sum=$(sha256sum "$big" | cut -d' ' -f1)
xclip -quiet -selection clipboard -i "$big" 2>/dev/null &
owner=$!
wait_until 60 db_is 1 "SELECT count(*) FROM clips WHERE hash = '$sum'" || fail "big text not stored"
kill "$owner" 2>/dev/null || true
wait "$owner" 2>/dev/null || true

# Stored whole: the row holds every byte.
db_is "$size" "SELECT length(CAST(content AS BLOB)) FROM clips WHERE hash = '$sum'" ||
  fail "stored $(db "SELECT length(CAST(content AS BLOB)) FROM clips WHERE hash = '$sum'") of $size bytes"
db "SELECT writefile('$E2E_DIR/stored.txt', content) FROM clips WHERE hash = '$sum'" >/dev/null
cmp -s "$big" "$E2E_DIR/stored.txt" || fail "stored text differs from the copied one"

# A later small copy puts the big clip second; choosing it puts all of it back.
copy_text "small clip"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content = 'small clip'" || fail "small clip not stored"
"$VX_BIN" --popup 2>/dev/null
wait_until 10 popup_visible || fail "popup not shown"
wait_until 10 popup_shows_top || fail "the popup did not load the current history"
wait_until 10 window_active '^Vellumix$' || fail "the popup did not take the focus"
xdotool key Down Return
wait_until 10 popup_hidden || fail "popup still shown"
# Each read is bounded: a transfer that meets another reader's may stall, and is tried again.
wait_until 60 sh -c "timeout 15 xclip -selection clipboard -o 2>/dev/null | cmp -s - '$big'" ||
  fail "clipboard holds $(xclip -selection clipboard -o 2>/dev/null | wc -c) bytes, not the big text"
# Pasting it moved it to the top, in its own row. The move follows the clipboard write (it
# rewrites the big row), so it may land a moment after the clipboard answers.
wait_until 10 db_is "$sum" "SELECT hash FROM clips ORDER BY created_at DESC, seq DESC, id DESC LIMIT 1" ||
  fail "big clip not on top"
db_is 2 "SELECT count(*) FROM clips" || fail "$(db 'SELECT count(*) FROM clips') rows after the paste"

# Once something else owns the clipboard, the program holds nothing of the big text.
copy_text "last clip"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content = 'last clip'" || fail "last clip not stored"
# A sanitizer's allocator keeps freed memory in quarantine: the figure means nothing there.
if [ -n "${VX_SANITIZED:-}" ]; then
  wait_until 20 rss_steady || true
  echo "resident memory: $base kB at start, $(rss_kb) kB after storing and pasting 20 MB"
  echo "resident memory not judged: built with $VX_SANITIZED"
else
  # What the program gives back after the last copy may take a moment: the size must come back
  # near the reference, and fails only when it never does.
  rss_near_base() { [ "$(rss_kb)" -le $((base + 30000)) ]; }
  wait_until 10 rss_near_base || fail "resident memory grew from $base kB to $(rss_kb) kB"
  echo "resident memory: $base kB at start, $(rss_kb) kB after storing and pasting 20 MB"
fi
echo "big clip scenario passed"
