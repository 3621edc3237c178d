#!/usr/bin/env bash
# Quit from the tray, and SIGTERM, end the program whatever windows are open: the popup, the
# settings window, a confirmation dialog over the popup.
source "$VX_E2E_LIB"
e2e_setup
start_tray_host

# quit_with <opener> <tray|term>: starts vellumix, opens a window, ends the program and checks
# that it is gone with status 0.
quit_with() {
  local opener=$1 how=$2
  start_vellumix
  wait_until 5 log_has 'msg="system tray ready"' || fail "tray not ready"
  $opener
  local started=$EPOCHREALTIME
  if [ "$how" = tray ]; then
    tray_menu Up Return
  else
    kill -TERM "$VX_PID"
  fi
  wait_until 10 vellumix_ended || fail "$opener/$how: vellumix still runs"
  local status=0
  wait "$VX_PID" || status=$?
  VX_PID=""
  echo "$opener/$how: ended after $(awk "BEGIN { print $EPOCHREALTIME - $started }") s"
  [ $status = 0 ] || fail "$opener/$how: exit status $status"
  log_has 'msg="vellumix exited"' || fail "$opener/$how: no exit line"
  if [ "$how" = tray ]; then
    order=$(grep -o -E 'msg="(quit requested — beginning shutdown|database closing|shutdown complete|vellumix exited)"' "$VX_LOG" |
      tr -d '"' | sed 's/^msg=//' | paste -sd'|')
    [ "$order" = "quit requested — beginning shutdown|database closing|shutdown complete|vellumix exited" ] ||
      fail "$opener/$how: quit sequence: $order"
  else
    ! log_has 'msg="shutdown complete"' || fail "$opener/$how: SIGTERM ran the quit sequence"
  fi
}

# A clip for the confirmation dialog to be about.
start_vellumix
copy_text "a clip to delete"
wait_until 10 db_is 1 "SELECT count(*) FROM clips" || fail "clip not stored"
stop_vellumix TERM

for how in tray term; do
  for opener in open_popup open_settings open_delete_confirmation; do
    quit_with "$opener" "$how"
  done
done
[ "$(db 'SELECT count(*) FROM clips')" = 1 ] || fail "a delete that was not confirmed removed the clip"
echo "quit with windows open passed"
