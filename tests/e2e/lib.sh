# Shared fixture for the end-to-end scenarios: a private X server with a window manager and a
# session bus, a fresh HOME, and the real vellumix binary. Every scenario sources this file,
# calls e2e_setup, and leaves the cleanup to the EXIT trap, which stops everything it started.
set -euo pipefail

VX_BIN=${VX_BIN:?VX_BIN must name the vellumix binary}
E2E_PIDS=()
VX_PID=""

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${VX_LOG:-}" ] && [ -f "$VX_LOG" ]; then
    echo "--- vellumix log ---" >&2
    tail -n 60 "$VX_LOG" >&2
  fi
  exit 1
}

# wait_until <seconds> <command...>: polls the command until it succeeds.
wait_until() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  while ! "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.05
  done
}

e2e_setup() {
  E2E_DIR=$(mktemp -d /tmp/vellumix-e2e.XXXXXX)
  export HOME=$E2E_DIR/home
  mkdir -p "$HOME"
  unset XDG_DATA_HOME XDG_CONFIG_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE
  DATA_DIR=$HOME/.local/share/vellumix
  DB=$DATA_DIR/vellumix.db

  # Without the X server or the window manager a scenario fails rather than skips, wherever it
  # runs (VX_REQUIRE_XVFB or not): scripts/install-deps.sh installs both.
  local tool
  for tool in Xvfb openbox dbus-launch; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
  done
  local fifo=$E2E_DIR/displayfd
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  local n
  read -r -t 10 n <"$fifo" || fail "Xvfb did not start"
  export DISPLAY=:$n
  # One instance per display: the socket is named for it.
  SOCK=$DATA_DIR/vellumix-$n.sock

  eval "$(dbus-launch --sh-syntax)"
  E2E_PIDS+=("$DBUS_SESSION_BUS_PID")
  openbox >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  wait_until 20 wm_running || fail "openbox did not start"
  trap e2e_teardown EXIT
}

# wm_running: a window manager has announced itself on the root window (xprop exits 0 whether
# the property is there or not, so look at what it prints).
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

e2e_teardown() {
  local status=$?
  stop_vellumix KILL || true
  local i
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${E2E_PIDS[$i]}" 2>/dev/null || true
  done
  pkill -u "$(id -u)" -f "xclip.*-display $DISPLAY" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$E2E_DIR"
  exit $status
}

# start_vellumix [switches...]: starts the binary with --debug, its log in $VX_LOG, and waits
# for "startup complete".
start_vellumix() {
  VX_LOG=$E2E_DIR/vellumix.$RANDOM.log
  "$VX_BIN" --debug "$@" 2>"$VX_LOG" &
  VX_PID=$!
  wait_until 20 grep -q 'msg="startup complete"' "$VX_LOG" || fail "no startup complete"
}

# stop_vellumix [signal]: ends the running instance (TERM by default) and waits for it.
stop_vellumix() {
  local sig=${1:-TERM}
  [ -n "$VX_PID" ] || return 0
  kill -"$sig" "$VX_PID" 2>/dev/null || true
  local end=$((SECONDS + 10))
  while kill -0 "$VX_PID" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.05; done
  kill -KILL "$VX_PID" 2>/dev/null || true
  wait "$VX_PID" 2>/dev/null || true
  VX_PID=""
}

db() { sqlite3 -batch -noheader "$DB" "$1"; }

# store_setting <key> <value>: writes the setting into the database as a hand edit would. A
# running instance keeps its settings in memory, so it is restarted to take the value up.
store_setting() {
  local running=$VX_PID
  [ -z "$running" ] || stop_vellumix
  db "INSERT OR REPLACE INTO settings(key, value, updated_at) VALUES('$1', '$2', datetime('now'))"
  [ -z "$running" ] || start_vellumix
}

# log_has <text>: the running instance's log holds the text.
log_has() { grep -qF -- "$1" "$VX_LOG"; }

# log_count <text>: how many lines of the running instance's log hold the text.
log_count() { grep -cF -- "$1" "$VX_LOG" || true; }

# log_count_above <n> <text>: more than n lines hold the text (use with wait_until).
log_count_above() { [ "$(log_count "$2")" -gt "$1" ]; }

copy_text() { printf '%s' "$1" | xclip -selection clipboard -i; }

# db_is <value> <sql>: the query's result equals value (use with wait_until).
db_is() { [ "$(db "$2" 2>/dev/null)" = "$1" ]; }

# clipboard_is <text>: the clipboard holds exactly the text (use with wait_until).
clipboard_is() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$1" ]; }

# popup_visible: the popup window is mapped.
popup_visible() { xdotool search --onlyvisible --name '^Vellumix$' >/dev/null 2>&1; }
popup_hidden() { ! popup_visible; }

# popup_shows_top: the popup's last load (its --debug line) has the history's newest clip first
# (no clip pinned), so that its rows are in the order the database holds.
popup_shows_top() {
  local top
  top=$(db "SELECT id FROM clips ORDER BY created_at DESC, seq DESC, id DESC LIMIT 1")
  grep -F 'msg="popup: rows loaded"' "$VX_LOG" | tail -n 1 | grep -q "first_id=$top\$"
}

# watch_notifications: records every desktop notification the program asks for (the Notify calls
# on the session bus, whether or not a server shows them) in $VX_NOTES, from now on.
watch_notifications() {
  VX_NOTES=$E2E_DIR/notifications.log
  dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
    >"$VX_NOTES" 2>/dev/null &
  E2E_PIDS+=($!)
  # The monitor is listening once it sees a probe of its own.
  notification_probe_seen() {
    dbus-send --session --type=method_call --dest=org.freedesktop.Notifications \
      /org/freedesktop/Notifications org.freedesktop.Notifications.Notify \
      string:vellumix-e2e-probe >/dev/null 2>&1 || true
    grep -qF vellumix-e2e-probe "$VX_NOTES"
  }
  wait_until 10 notification_probe_seen || fail "dbus-monitor did not start"
}

# notification_count <body>: how many notifications with exactly this body were asked for.
notification_count() { grep -cF -- "string \"$1\"" "$VX_NOTES" || true; }
notification_seen() { [ "$(notification_count "$1")" -ge 1 ]; }

# tooltip_shown <text>: the tray's tooltip was last set to the text (its --debug line).
tooltip_shown() {
  local last
  last=$(grep -F 'msg="tray tooltip"' "$VX_LOG" | tail -n 1)
  [ "$last" != "${last%"text=\"$1\""}" ]
}

# start_tray_host: runs trayer as the system tray, so that vellumix's icon can dock.
start_tray_host() {
  trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  wait_until 5 xdotool search --name '^panel$' || fail "no tray host"
}

# tray_docked: the tray icon has docked (trayer's panel grows to the icon's width).
tray_docked() {
  local panel
  panel=$(xdotool search --name '^panel$' | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$panel")"
  [ "$WIDTH" -ge 16 ]
}

# tray_menu <keys...>: opens the tray icon's context menu and presses the keys in it
# (Down Down Return: Settings; Up Return: Quit Vellumix). The menu opens at the pointer, so the
# window under the pointer tells whether it is there: a menu still closing from an earlier call
# is waited out first, and a tooltip (placed beside the pointer, and gone at the click) is never
# taken for the menu, as a count of windows would take it.
tray_menu() {
  wait_until 10 tray_docked || fail "the tray icon did not dock"
  local panel X Y WIDTH HEIGHT SCREEN WINDOW
  panel=$(xdotool search --name '^panel$' | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$panel")"
  local x=$((X + WIDTH - HEIGHT / 2)) y=$((Y + HEIGHT / 2))
  xdotool mousemove "$x" "$y"
  wait_until 5 pointer_at "$x" "$y" || fail "the pointer did not reach the tray icon"
  wait_until 10 no_menu_under_pointer || fail "a menu stayed open over the tray icon"
  xdotool click 3
  if ! wait_until 5 menu_under_pointer; then
    # Once, on an otherwise idle machine, a right-click opened no menu (the cause was not found).
    # A user clicks again; so does the test, and says so in its output.
    echo "tray_menu: no menu 5 s after the right-click; clicking again" >&2
    xdotool click 3
    wait_until 10 menu_under_pointer || fail "the tray menu did not open"
  fi
  xdotool key "$@"
}

# pointer_at <x> <y>: the pointer is at that spot of the screen.
pointer_at() {
  local X Y SCREEN WINDOW
  eval "$(xdotool getmouselocation --shell)"
  [ "$X" = "$1" ] && [ "$Y" = "$2" ]
}

# menu_under_pointer: the top-level window under the pointer is one of vellumix's (its menu: the
# tray icon itself sits inside the tray host's panel).
menu_under_pointer() {
  local X Y SCREEN WINDOW
  eval "$(xdotool getmouselocation --shell)"
  { xdotool search --onlyvisible --classname '^vellumix$' 2>/dev/null || true; } | grep -qx "$WINDOW"
}
no_menu_under_pointer() { ! menu_under_pointer; }

# window_active <title regex>: a mapped window whose title matches has the input focus, which is
# where the next keys go.
window_active() {
  local active
  active=$(xdotool getactivewindow 2>/dev/null) || return 1
  xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -qx "$active"
}

# keys_to <title regex> <keys...>: waits until a window whose title matches has the focus, then
# presses the keys (a window is mapped a moment before the window manager hands it the focus).
keys_to() {
  local title=$1
  shift
  wait_until 10 window_active "$title" || fail "no window titled '$title' took the focus"
  xdotool key "$@"
}

# window_named <title>: the id of the one mapped window whose title is exactly the text.
window_named() { xdotool search --onlyvisible --name "^$1\$" | head -n 1; }

# vellumix_ended: the instance started last has ended.
vellumix_ended() { ! kill -0 "$VX_PID" 2>/dev/null; }

# expect_quit_status <status> <what>: presses Escape (the answer "Quit" of a dialog that has the
# focus) and waits for the instance started last to end with that exit status.
expect_quit_status() {
  xdotool key Escape
  wait_until 10 vellumix_ended || fail "$2: still running after Quit"
  local status=0
  wait "$VX_PID" || status=$?
  VX_PID=""
  [ "$status" = "$1" ] || fail "$2: exit status $status after Quit"
}

# use_small_disk <size>: puts the data directory on a tmpfs of that size (so that a test can fill
# it), with DATA_DIR, DB and FILLER (a file to fill it with) set; skips the test (status 77)
# where this user may not mount one. The tmpfs is unmounted at the end, the test's status kept.
use_small_disk() {
  export XDG_DATA_HOME=$E2E_DIR/small
  mkdir -p "$XDG_DATA_HOME"
  if ! mount -t tmpfs -o "size=$1,mode=0700" tmpfs "$XDG_DATA_HOME" 2>/dev/null; then
    echo "SKIP: cannot mount a tmpfs here"
    exit 77
  fi
  # e2e_teardown exits with the status it finds, so the test's own is restored for it.
  trap 'status=$?; stop_vellumix KILL; umount -l "$XDG_DATA_HOME"; set +e; (exit $status); e2e_teardown' EXIT
  DATA_DIR=$XDG_DATA_HOME/vellumix
  DB=$DATA_DIR/vellumix.db
  FILLER=$XDG_DATA_HOME/filler
}

# The windows a user opens: each helper opens one and waits until it is mapped (matched by the
# start of its title only, so that a wrong suffix is left to the tests that check titles). Before
# it shows a window the program asks tools of its own (the active window, the pointer), which on
# a loaded machine takes seconds.
open_popup() {
  xdotool key ctrl+shift+v
  wait_until 10 popup_visible || fail "popup did not open"
  wait_until 10 window_active '^Vellumix$' || fail "the popup did not take the focus"
}

# open_popup_loaded: opens the popup and waits until it has the focus and its rows are in, so
# that the keys that follow act on the rows.
open_popup_loaded() {
  local loads
  loads=$(log_count 'msg="popup: rows loaded"')
  open_popup
  wait_until 10 log_count_above "$loads" 'msg="popup: rows loaded"' || fail "the popup's rows did not load"
}

open_settings() {
  tray_menu Down Down Return
  wait_until 10 xdotool search --onlyvisible --name '^Settings' || fail "settings window did not open"
  wait_until 10 window_active '^Settings' || fail "the settings window did not take the focus"
}

# The delete button of the first row sits at the right end of the row, vertically centred. The
# popup is mapped before its rows are in: a click before they are lands on an empty list.
open_delete_confirmation() {
  open_popup_loaded
  local popup
  popup=$(window_named Vellumix)
  xdotool mousemove --window "$popup" 282 16 click 1
  wait_until 10 xdotool search --onlyvisible --name '^Delete clip' || fail "no delete confirmation"
  wait_until 10 window_active '^Delete clip' || fail "the delete confirmation did not take the focus"
}
