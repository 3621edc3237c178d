#!/usr/bin/env bash
# The global shortcut, keyboard choice, search, Escape, and auto-paste into a terminal.
source "$VX_E2E_LIB"
e2e_setup
start_vellumix

for t in "first clip" "second clip" "third clip"; do
  copy_text "$t"
  wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='$t'" || fail "$t not stored"
done

# Down, Down, Return chooses the third row (the oldest of the three) and hides the popup.
open_popup_loaded
xdotool key Down Down Return
wait_until 5 clipboard_is "first clip" ||
  fail "clipboard holds '$(xclip -selection clipboard -o)'"
wait_until 5 popup_hidden || fail "popup still shown"

# Slash-search narrows the rows: Return then takes the only match.
open_popup_loaded
xdotool key slash
xdotool type --delay 30 "econd"
# The whole query has been typed in: its search of the whole history is listed.
wait_until 5 log_has 'msg="popup: whole-history results listed" rows=1 query_chars=5' ||
  fail "the search for 'econd' was not listed"
xdotool key Return
wait_until 5 clipboard_is "second clip" ||
  fail "search chose '$(xclip -selection clipboard -o)'"

# Escape leaves search mode, a second Escape hides the popup.
open_popup_loaded
left=$(log_count 'msg="popup: search mode left"')
xdotool key slash x Escape
wait_until 5 log_count_above "$left" 'msg="popup: search mode left"' ||
  fail "the first Escape did not leave search mode"
popup_visible || fail "first Escape hid the popup"
xdotool key Escape
wait_until 5 popup_hidden || fail "second Escape did not hide"

# Auto-paste: the chosen clip is typed into the terminal that had the focus.
store_setting auto_paste true
out=$E2E_DIR/pasted.txt
: >"$out"
xterm -xrm 'XTerm*VT100.translations: #override Shift Ctrl <Key>V: insert-selection(CLIPBOARD)' \
  -title e2e-term -e sh -c "stty raw -echo; cat > '$out'" &
E2E_PIDS+=($!)
wait_until 10 xdotool search --onlyvisible --name '^e2e-term$' || fail "xterm did not start"
term=$(xdotool search --onlyvisible --name '^e2e-term$' | head -n 1)
xdotool windowactivate --sync "$term"
wait_until 5 window_active '^e2e-term$' || fail "the terminal did not take the focus"
open_popup_loaded
# Pasting moves a clip to the top: the last one chosen, "second clip", now comes first.
xdotool key Return
wait_until 10 grep -q "second clip" "$out" || fail "terminal received '$(cat "$out")'"
echo "popup scenario passed"
