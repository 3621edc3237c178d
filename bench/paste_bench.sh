#!/usr/bin/env bash
# Auto-paste on the whole program under a private Xvfb with openbox and a session bus: Enter in the
# popup until a real GTK Entry (Python with gi) holds the chosen clip's text.
#   - each round: the entry's window is active, `vellumix --popup` opens the popup over it (waited
#     until mapped, focused and its rows are in), a row whose text is unique to the round is
#     selected with the arrow keys, and then `xdotool key Return` is pressed. The time runs from
#     just before that xdotool starts until the entry reports the row's text; both ends are read
#     from CLOCK_REALTIME (the shell's EPOCHREALTIME, Python's time.time_ns()). The entry empties
#     itself after each change it reports.
#   - the instance's child processes during the timed rounds: the children listed in
#     /proc/<pid>/task/*/children, read every ~5 ms by a loop that starts no process itself (a
#     child living less than that can slip between two readings), and the CPU time of reaped
#     children in /proc/<pid>/stat (fields 16 and 17) before and after. Then STRACE_ROUNDS more
#     rounds, untimed, with `strace -f -e trace=execve` attached to the instance: every program
#     it or its children start is counted, however short-lived.
#   - where the time goes: the instance's --debug lines along the path (millisecond resolution),
#     medians of each step over the timed rounds.
# Usage: bench/paste_bench.sh [path/to/vellumix]   (default build/vellumix)
# Environment: ROUNDS (default 20), STRACE_ROUNDS (default 5; 0 skips them).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export VX_BIN=${1:-$here/../build/vellumix}
VX_BIN=$(realpath "$VX_BIN")
ROUNDS=${ROUNDS:-20}
STRACE_ROUNDS=${STRACE_ROUNDS:-5}
# The gi bindings belong to the system's Python; the python3 on PATH may lack them.
PYTHON_GTK=${PYTHON_GTK:-/usr/bin/python3}
source "$here/../tests/e2e/lib.sh"
source "$here/timing.sh"
e2e_setup

# Nanoseconds of CLOCK_REALTIME, read by the shell itself (no process started).
now_ns() { echo "${EPOCHREALTIME/./}000"; }
ms() { awk -v ns="$1" 'BEGIN {printf "%.1f", ns / 1e6}'; }
# p90 of the numbers on standard input (nearest rank).
p90() { sort -n | awk '{a[NR]=$1} END {i = int(NR * 0.9 + 0.999999); if (i < 1) i = 1; print a[i]}'; }
report() { # report <label> <samples in ns...>
  local label=$1
  shift
  echo "$label: median $(ms "$(printf '%s\n' "$@" | median)") ms, p90 $(ms "$(printf '%s\n' "$@" | p90)") ms, min $(ms "$(printf '%s\n' "$@" | sort -n | head -n 1)") ms ($# rounds)"
}

echo "load before: $(uptime)"

# A history of text clips, one for each round and ten more, each unique: clip i is
# "paste round i <random>", clip 0 for the untimed first round.
start_vellumix
stop_vellumix TERM
db "DELETE FROM clips;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $((ROUNDS + STRACE_ROUNDS + 10)))
    INSERT INTO clips(type, content, hash, created_at)
    SELECT 'text', 'paste round ' || i || ' ' || lower(hex(randomblob(6))),
           lower(hex(randomblob(32))), strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-' || i || ' seconds')
    FROM n;
    INSERT OR REPLACE INTO settings(key, value, updated_at) VALUES('auto_paste', 'true', datetime('now'));"
start_vellumix

# The paste target: a GTK Entry that prints "window <id>" once mapped and, for each change,
# "text <realtime ns> <text>" (then empties itself: "cleared").
cat >"$E2E_DIR/entry.py" <<'EOF'
import sys
import time
import gi
gi.require_version('Gtk', '3.0')
gi.require_version('GdkX11', '3.0')
from gi.repository import Gtk, GLib, GdkX11

def say(line):
    sys.stdout.write(line + '\n')
    sys.stdout.flush()

def clear(entry):
    entry.set_text('')
    return False

def changed(entry):
    now = time.time_ns()
    text = entry.get_text()
    if not text:
        say('cleared')
        return
    say('text %d %s' % (now, text))
    GLib.idle_add(clear, entry)

window = Gtk.Window(title='vx-paste-target')
window.set_default_size(300, 60)
entry = Gtk.Entry()
window.add(entry)
entry.connect('changed', changed)
window.connect('map-event', lambda *a: say('window %d' % window.get_window().get_xid()) or False)
window.connect('destroy', Gtk.main_quit)
entry.grab_focus()
window.show_all()
Gtk.main()
EOF
ENTRY_OUT=$E2E_DIR/entry.out
"$PYTHON_GTK" "$E2E_DIR/entry.py" >"$ENTRY_OUT" 2>"$E2E_DIR/entry.err" &
E2E_PIDS+=($!)
wait_until 20 grep -q '^window ' "$ENTRY_OUT" || fail "the GTK entry did not start: $(cat "$E2E_DIR/entry.err")"
TARGET=$(sed -n 's/^window //p' "$ENTRY_OUT" | head -n 1)

target_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$TARGET" ]; }
popup_loaded_above() { log_count_above "$1" 'msg="popup: rows loaded"'; }
# entry_has <text>: the entry has reported exactly that text.
entry_has() { grep -q -x -F -- "$1" <(sed -E 's/^text [0-9]+ //' "$ENTRY_OUT"); }
# The popup's row order (repository.cpp's kClipOrder).
row_index() {
  db "SELECT id FROM clips ORDER BY is_favorite DESC, created_at DESC, seq DESC, id DESC LIMIT 200" |
    grep -n -x -- "$1" | cut -d: -f1
}

# round <n>: one paste of the clip "paste round n ..."; sets T0 (just before Return), TX (once
# that xdotool has ended) and T1 (the entry's time of the text), and leaves the log lines of the
# round in $E2E_DIR/round.log.
round() {
  local n=$1 id text idx before loads hotkeys line
  id=$(db "SELECT id FROM clips WHERE content LIKE 'paste round $n %'")
  text=$(db "SELECT content FROM clips WHERE id = $id")
  xdotool windowactivate --sync "$TARGET" >/dev/null 2>&1 || true
  wait_until 10 target_active || fail "round $n: the entry's window did not become active"
  loads=$(log_count 'msg="popup: rows loaded"')
  hotkeys=$(log_count 'msg="pasteClip: restored popup hotkey"')
  "$VX_BIN" --popup >/dev/null 2>&1
  wait_until 10 popup_visible || fail "round $n: popup did not open"
  wait_until 10 window_active '^Vellumix$' || fail "round $n: the popup did not take the focus"
  wait_until 10 popup_loaded_above "$loads" || fail "round $n: the popup's rows did not load"
  idx=$(row_index "$id")
  [ -n "$idx" ] || fail "round $n: clip $id is not among the popup's rows"
  if [ "$idx" -gt 1 ]; then
    # shellcheck disable=SC2046
    xdotool key --delay 5 $(printf 'Down %.0s' $(seq 2 "$idx"))
  fi
  sleep 0.2
  before=$(wc -l <"$VX_LOG")
  T0=$(now_ns)
  xdotool key Return
  TX=$(now_ns)
  wait_until 10 entry_has "$text" || fail "round $n: the entry never held '$text' (it has: $(tail -n 3 "$ENTRY_OUT"))"
  line=$(grep -F -- " $text" "$ENTRY_OUT" | grep -E '^text [0-9]+ ' | tail -n 1)
  T1=$(awk '{print $2}' <<<"$line")
  # The next round starts from an empty entry and the popup's shortcut back.
  wait_until 5 sh -c "tail -n 1 '$ENTRY_OUT' | grep -qx cleared" || fail "round $n: the entry did not empty itself"
  wait_until 5 log_count_above "$hotkeys" 'msg="pasteClip: restored popup hotkey"' ||
    fail "round $n: the popup shortcut was not restored"
  tail -n +"$((before + 1))" "$VX_LOG" >"$E2E_DIR/round.log"
  grep -q "msg=\"pasteClip: auto-paste path entered\".* clip_id=$id " "$E2E_DIR/round.log" ||
    echo "warning: round $n: the log names another clip than $id" >&2
}

# The time of the first line of the round's log holding the text, ns since the epoch.
step_ns() {
  local line
  line=$(grep -F -m 1 -- "$1" "$E2E_DIR/round.log") || { echo ""; return; }
  line_ns "$line"
}

# Child processes: a sampler that starts none itself (builtins only; a FIFO nobody writes to
# serves as its 5 ms sleep).
CHILDREN=$E2E_DIR/children
: >"$CHILDREN"
sampler() {
  local tick=$E2E_DIR/tick f c
  mkfifo "$tick"
  exec {fd}<>"$tick"
  while [ -e "$E2E_DIR/sampling" ]; do
    for f in /proc/"$VX_PID"/task/*/children; do
      c=""
      { read -r c <"$f"; } 2>/dev/null || true
      [ -z "$c" ] || echo "$c" >>"$CHILDREN"
    done
    read -r -t 0.005 -u "$fd" || true
  done
}
child_ticks() { awk '{print $16 + $17}' "/proc/$1/stat"; }

# One round first, untimed: the popup's window is built on its first show.
round 0

totals=() xdotool_runs=()
restore_start=() hidden=() activated=() settled=() suspended=() key_sent=() arrived=()
touch "$E2E_DIR/sampling"
sampler &
SAMPLER=$!
E2E_PIDS+=("$SAMPLER")
ticks0=$(child_ticks "$VX_PID")
for n in $(seq 1 "$ROUNDS"); do
  round "$n"
  t0=$T0 t1=$T1
  totals+=($((t1 - t0)))
  xdotool_runs+=($((TX - t0)))
  r=$(step_ns 'msg="restoring text clip"')
  h=$(step_ns 'msg="pasteClip: auto-paste path entered"')
  a=$(step_ns 'msg="pasteClip: previous window activated')
  s=$(step_ns 'msg="pasteClip: sending paste shortcut"')
  u=$(step_ns 'msg="pasteClip: suspended popup hotkey"')
  k=$(step_ns 'msg="AutoPaste: selected shortcut"')
  if [ -n "$r" ] && [ -n "$h" ] && [ -n "$a" ] && [ -n "$s" ] && [ -n "$u" ] && [ -n "$k" ]; then
    restore_start+=($((r - t0)))
    hidden+=($((h - r)))
    activated+=($((a - h)))
    settled+=($((s - a)))
    suspended+=($((u - s)))
    key_sent+=($((k - u)))
    arrived+=($((t1 - k)))
  else
    echo "warning: round $n: a step's log line is missing" >&2
  fi
done
ticks1=$(child_ticks "$VX_PID")
rm -f "$E2E_DIR/sampling"
wait "$SAMPLER" 2>/dev/null || true

echo "history: $(db 'SELECT count(*) FROM clips') text clips, auto_paste on, target: GTK 3 Entry ($PYTHON_GTK)"
report "Return in the popup to the text in the GTK entry" "${totals[@]}"
echo "  (samples, ms: $(for t in "${totals[@]}"; do printf '%s ' "$(ms "$t")"; done))"
echo "where the time goes (medians of the instance's log lines, 1 ms resolution):"
report "  Return pressed (xdotool start) to the restore starting" "${restore_start[@]}"
report "    of which \`xdotool key Return\` itself, exec to exit" "${xdotool_runs[@]}"
report "  restore (clipboard owned, clip moved to the top) to the popup hidden" "${hidden[@]}"
report "  popup hidden to the previous window active and focused" "${activated[@]}"
report "  activation to the key stroke's turn (any settle after it)" "${settled[@]}"
report "  the popup's global shortcut suspended (Unregister)" "${suspended[@]}"
report "  the shortcut released, then the focused window's paste key chosen" "${key_sent[@]}"
report "  key stroke sent (XTEST) to the text in the entry" "${arrived[@]}"
# One pid a line, each as often as it was read.
pids=$(tr -s ' ' '\n' <"$CHILDREN" | sed '/^$/d')
seen=0 distinct=0
if [ -n "$pids" ]; then
  seen=$(wc -l <<<"$pids")
  distinct=$(sort -u <<<"$pids" | wc -l)
fi
echo "children of the instance during the timed rounds: $distinct distinct, in $seen readings (every ~5 ms)${pids:+: pids $(sort -u <<<"$pids" | tr '\n' ' ')}; reaped children's CPU: $((ticks1 - ticks0)) ticks"

if [ "$STRACE_ROUNDS" -gt 0 ]; then
  TRACE=$E2E_DIR/strace.out
  strace -f -qq -e trace=execve -e signal=none -o "$TRACE" -p "$VX_PID" 2>"$E2E_DIR/strace.err" &
  STRACE=$!
  E2E_PIDS+=("$STRACE")
  sleep 1
  if kill -0 "$STRACE" 2>/dev/null; then
    for n in $(seq $((ROUNDS + 1)) $((ROUNDS + STRACE_ROUNDS))); do round "$n"; done
    kill -INT "$STRACE" 2>/dev/null || true
    wait "$STRACE" 2>/dev/null || true
    execs=$(grep -c 'execve(' "$TRACE" || true)
    echo "programs started by the instance over $STRACE_ROUNDS rounds under strace -f -e trace=execve: $execs"
    [ "$execs" = 0 ] || grep 'execve(' "$TRACE" | head -n 10
  else
    echo "strace could not attach to the instance: $(cat "$E2E_DIR/strace.err")"
  fi
fi
echo "load after: $(uptime)"
stop_vellumix TERM
