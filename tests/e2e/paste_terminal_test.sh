#!/usr/bin/env bash
# Auto-paste into real terminals: xterm, Debian's st (stterm) and a VTE terminal (lxterminal).
# Each runs a program that reads the terminal in raw mode and writes every byte it receives to a
# file; after the paste the file must hold exactly the clip's text, with no control character
# (xterm turns ctrl+shift+v into a literal ^V, st turns ctrl+v into one).
source "$VX_E2E_LIB"
e2e_setup

# reader.py OUT: every byte the terminal sends, in raw mode, to OUT until a carriage return;
# OUT.ready once reading, OUT.done at the end.
READER=$E2E_DIR/reader.py
cat >"$READER" <<'EOF'
import os, sys, tty
out_path = sys.argv[1]
tty.setraw(0)
with open(out_path, "wb", buffering=0) as out:
    open(out_path + ".ready", "w").close()
    while True:
        b = os.read(0, 1)
        if not b or b == b"\r":
            break
        out.write(b)
open(out_path + ".done", "w").close()
EOF

start_vellumix
store_setting auto_paste true
CLIP='vellumix pasted: <tab>	and $HOME & "quotes" ~!'
copy_text "$CLIP"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='$(printf '%s' "$CLIP" | sed "s/'/''/g")'" ||
  fail "clip not stored"
# Something else in the primary selection, as a user's last mouse selection would leave it: the
# paste must not bring it.
printf 'stale primary' | xclip -selection primary -i

# file_size_at_least <file> <bytes>
file_size_at_least() { [ -f "$1" ] && [ "$(stat -c %s "$1")" -ge "$2" ]; }

# paste_into <label> <window class> <command...>: starts the terminal running the reader, pastes
# the newest clip into it from the popup, and checks the bytes the reader received.
paste_into() {
  local label=$1 class=$2
  shift 2
  local out=$E2E_DIR/received.$RANDOM
  "$@" python3 "$READER" "$out" >"$E2E_DIR/terminal.out" 2>&1 &
  local pid=$!
  E2E_PIDS+=($pid)
  wait_until 20 test -f "$out.ready" || fail "$label: the terminal did not start the reader"
  local win
  win=$(xdotool search --onlyvisible --class "$class" | tail -n 1)
  [ -n "$win" ] || fail "$label: no window of class $class"
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  wait_until 10 sh -c "[ \"\$(xdotool getwindowfocus)\" = $win ]" || fail "$label: terminal not focused"

  open_popup_loaded
  xdotool key Return
  wait_until 5 popup_hidden || fail "$label: the popup did not close"
  local want
  want=$(printf '%s' "$CLIP" | wc -c)
  # A control character arrives alone and the text never does: the wait ends without it.
  wait_until 15 file_size_at_least "$out" "$want" || true
  # The reader stops at a carriage return, so nothing that came after the paste is missed. (GTK
  # terminals ignore keys sent to a window by name: the key goes to the focused window.)
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  xdotool key Return
  wait_until 10 test -f "$out.done" || fail "$label: the reader did not end"
  if ! cmp -s "$out" <(printf '%s' "$CLIP"); then
    fail "$label: the terminal received $(od -c "$out" | head -n 5 | tr '\n' ' '), want the clip's text"
  fi
  kill "$pid" 2>/dev/null || true
  PASTES=$((${PASTES:-0} + 1))
  wait_until 5 sh -c "[ \$(grep -c 'msg=\"pasteClip: restored popup hotkey\"' '$VX_LOG') -ge $PASTES ]" ||
    fail "$label: the popup shortcut was not restored after the paste"
  echo "$label: received exactly the clip"
}

paste_into xterm XTerm xterm -e
paste_into stterm st-256color stterm -e
paste_into lxterminal Lxterminal lxterminal --no-remote -e
echo "terminal paste scenario passed"
