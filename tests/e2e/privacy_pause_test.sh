#!/usr/bin/env bash
# Pausing recording (tray menu, --pause / --resume with and without an instance, kept across a
# restart), copies from an ignored application, and no clip content in the --debug log.
source "$VX_E2E_LIB"
e2e_setup
start_tray_host

# captured <text>: the text has a row (use with wait_until).
captured() { db_is 1 "SELECT count(*) FROM clips WHERE content = '$1'"; }
# Copies a text and waits until it is stored: a marker that every copy before it was handled.
copy_and_wait() {
  copy_text "$1"
  wait_until 5 captured "$1" || fail "not captured: $1"
}
not_captured() { [ "$(db "SELECT count(*) FROM clips WHERE content = '$1'")" = 0 ] || fail "$2"; }
# copy_while_paused <text>: copies a text and waits until the instance has passed it over.
copy_while_paused() {
  local before
  before=$(log_count 'msg="recording paused; clipboard not recorded"')
  copy_text "$1"
  wait_until 5 log_count_above "$before" 'msg="recording paused; clipboard not recorded"' ||
    fail "the copy made while paused was not passed over: $1"
}

start_vellumix
copy_and_wait "before any pause"

# The tray menu: Open History, Settings, Pause recording.
tray_menu Down Down Down Return
wait_until 5 log_has 'msg="recording paused"' || fail "the tray item did not pause recording"
wait_until 5 db_is true "SELECT value FROM settings WHERE key = 'recording_paused'" ||
  fail "the paused state was not stored"
copy_while_paused "tray paused copy"
tray_menu Down Down Down Return
wait_until 5 log_has 'msg="recording resumed"' || fail "the tray item did not resume recording"
copy_and_wait "after the tray resume"
not_captured "tray paused copy" "a copy made while paused from the tray was recorded"

# The switches, forwarded to the running instance.
"$VX_BIN" --pause 2>"$E2E_DIR/err" || fail "--pause exited $?: $(cat "$E2E_DIR/err")"
[ ! -s "$E2E_DIR/err" ] || fail "--pause wrote: $(cat "$E2E_DIR/err")"
log_has 'msg="IPC: answered command" cmd=pause reply=ok' || fail "the instance did not answer pause"
[ "$(grep -c 'msg="recording paused"' "$VX_LOG")" = 2 ] || fail "no second recording paused line"
copy_while_paused "switch paused copy"
# Putting a clip back still works while paused.
"$VX_BIN" copy "$(db "SELECT id FROM clips WHERE content = 'before any pause'")" ||
  fail "copy while paused failed"
wait_until 5 clipboard_is "before any pause" || fail "restore while paused did not reach the clipboard"
"$VX_BIN" --resume || fail "--resume exited $?"
copy_and_wait "after the switch resume"
not_captured "switch paused copy" "a copy made while paused by --pause was recorded"

# With no instance the switch stores the state, and the next start begins paused.
stop_vellumix TERM
"$VX_BIN" --pause || fail "--pause without an instance exited $?"
[ "$(db "SELECT value FROM settings WHERE key = 'recording_paused'")" = true ] ||
  fail "--pause without an instance did not store the state"
start_vellumix
log_has 'msg="recording paused"' || fail "a restart did not keep recording paused"
# The first look at the clipboard, which a start makes at once, is passed over too.
wait_until 5 log_has 'msg="recording paused; clipboard not recorded"' ||
  fail "the first look of a paused start was not passed over"
copy_while_paused "paused since the start"
"$VX_BIN" --resume || fail "--resume exited $?"
copy_and_wait "resumed after the restart"
not_captured "paused since the start" "a copy made while paused since the start was recorded"
"$VX_BIN" --pause --resume 2>/dev/null && fail "--pause with --resume was accepted"

# An ignored application: a clipboard owner whose process is named keepass2 (on the default
# list). The same text from xclip is recorded. The owner stays in the foreground (-quiet): a
# forking xclip leaves its window to a child whose parent, the process the X server knows, is gone.
mkdir -p "$E2E_DIR/bin"
ln -s "$(command -v xclip)" "$E2E_DIR/bin/keepass2"
printf '%s' "shared ignored text" | "$E2E_DIR/bin/keepass2" -quiet -selection clipboard -i >/dev/null 2>&1 &
E2E_PIDS+=($!)
wait_until 5 log_has 'msg="clipboard owner is an ignored application; not recorded" application=keepass2' ||
  fail "the copy from keepass2 was not ignored"
not_captured "shared ignored text" "a copy from an ignored application was recorded"
copy_and_wait "shared ignored text"

# Nothing that was copied shows in the log, not even at DEBUG level.
for text in "before any pause" "tray paused copy" "after the tray resume" "switch paused copy" \
  "after the switch resume" "paused since the start" "resumed after the restart" \
  "shared ignored text"; do
  if grep -qF -- "$text" "$E2E_DIR"/vellumix.*.log; then fail "the log holds clip content: $text"; fi
done
grep -q 'level=DEBUG' "$VX_LOG" || fail "the log has no DEBUG lines to look through"
echo "pause and ignore scenario passed"
