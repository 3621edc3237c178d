#!/usr/bin/env bash
# First start on an empty home, a second start, --popup forwarding, and a stale socket.
source "$VX_E2E_LIB"
e2e_setup

start_vellumix
[ -d "$DATA_DIR" ] || fail "no data directory"
[ -d "$HOME/.config/vellumix" ] || fail "no config directory"
[ -d "$DATA_DIR/images" ] || fail "no image directory"
[ "$(stat -c %a "$DB")" = 600 ] || fail "database mode is $(stat -c %a "$DB")"
[ "$(db 'SELECT group_concat(version) FROM (SELECT version FROM schema_migrations ORDER BY version)')" = "1,2,3,4,5,6,7,8,9" ] ||
  fail "migrations: $(db 'SELECT version FROM schema_migrations')"
[ "$(db 'SELECT count(*) FROM settings')" = 6 ] || fail "settings rows: $(db 'SELECT key FROM settings')"
[ -S "$SOCK" ] || fail "no control socket"

# The start-up lines, in order.
order=$(grep -n -o -E 'msg="(vellumix starting|database ready|clipboard monitor started|global hotkey registered|startup complete)"' "$VX_LOG" |
  awk -F'msg=' '!seen[$2]++ {print $2}' | tr -d '"' | paste -sd'|')
[ "$order" = "vellumix starting|database ready|clipboard monitor started|global hotkey registered|startup complete" ] ||
  fail "start-up order: $order"
started=$(grep -c 'msg="clipboard monitor started"' "$VX_LOG" || true)
[ "$started" = 1 ] || fail "\"clipboard monitor started\" logged $started times"

# A second start exits 0 without opening the database.
second=$E2E_DIR/second.log
"$VX_BIN" 2>"$second" || fail "second start exited $?"
grep -q 'msg="vellumix is already running"' "$second" || fail "second start did not say so"
! grep -q 'database ready' "$second" || fail "second start opened the database"

# With --popup the running instance shows its popup.
# A forwarded request succeeds quietly, on both outputs.
"$VX_BIN" --popup >"$second" 2>&1 || fail "second start with --popup exited $?"
[ ! -s "$second" ] || fail "forwarding start wrote: $(cat "$second")"
wait_until 5 log_has 'msg="IPC: received popup command"' || fail "running instance got no command"
wait_until 10 xdotool search --onlyvisible --name '^Vellumix$' || fail "popup not shown"

# A killed instance leaves its socket; the next start removes it and runs.
stop_vellumix KILL
[ -S "$SOCK" ] || fail "expected a stale socket after kill -9"
start_vellumix
log_has 'msg="removing stale socket"' || fail "stale socket not reported"
[ -S "$SOCK" ] || fail "no fresh socket"
echo "first start scenario passed"
