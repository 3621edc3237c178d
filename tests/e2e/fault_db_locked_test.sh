#!/usr/bin/env bash
# Another process holds a write transaction on the database (someone inspecting it with sqlite3)
# while texts are copied: every copy made meanwhile is either stored once the lock ends or its
# failure is logged; none is lost silently, and capture goes on afterwards. The lock lasts until
# the program has taken the last copy and has reported the locked database, however slowly the
# copies are made on a loaded machine, so that none of them can land after it.
source "$VX_E2E_LIB"
e2e_setup
start_vellumix
copy_text "stored before the lock"
wait_until 10 db_is 1 "SELECT count(*) FROM clips" || fail "first clip not stored"

hash_of_text() { printf '%s' "$1" | sha256sum | cut -d' ' -f1; }
# accounted_for <text>: the text is stored, or an ERROR/WARN line names its hash.
accounted_for() {
  [ "$(db "SELECT count(*) FROM clips WHERE content='$1'")" = 1 ] ||
    grep -E 'level=(WARN|ERROR)' "$VX_LOG" | grep -qF "hash=$(hash_of_text "$1")"
}
# taken <text>: the program has read the text from the clipboard.
taken() { grep -F 'msg="clipboard change detected"' "$VX_LOG" | grep -qF "hash=$(hash_of_text "$1")"; }
# met_the_lock: a store failed on the locked database (after the program's busy timeout).
met_the_lock() { grep -E 'level=ERROR' "$VX_LOG" | grep -qF 'database is locked'; }

# The holder reads its statements from a pipe that this script keeps open (on descriptor 4, which
# the xclip processes that serve the copies must not inherit, or the pipe would outlive it) until
# it writes COMMIT; it says "locked" once it has the write lock (-bail: it ends at once if it
# cannot get it).
mkfifo "$E2E_DIR/holder.in"
sqlite3 -batch -bail "$DB" <"$E2E_DIR/holder.in" >"$E2E_DIR/holder.out" 2>&1 &
holder=$!
E2E_PIDS+=("$holder")  # stopped by the EXIT trap if the test fails while it holds the lock
exec 4>"$E2E_DIR/holder.in"
printf '%s\n' ".timeout 5000" "BEGIN IMMEDIATE;" \
  "UPDATE settings SET value = value WHERE key = 'max_history';" "SELECT 'locked';" >&4
wait_until 10 grep -qx locked "$E2E_DIR/holder.out" ||
  fail "sqlite3 did not take the lock: $(cat "$E2E_DIR/holder.out")"

# Each copy waits until the program has taken the one before, so that none replaces another
# in the clipboard unseen.
texts=()
for i in 1 2 3 4; do
  texts+=("copied during the lock $i")
  copy_text "copied during the lock $i" 4>&-
  wait_until 10 taken "copied during the lock $i" || fail "copy $i was not taken from the clipboard"
done
wait_until 30 met_the_lock || fail "no store met the locked database"
for t in "${texts[@]}"; do
  [ "$(db "SELECT count(*) FROM clips WHERE content='$t'")" = 0 ] || fail "stored through the lock: $t"
done
printf '%s\n' "COMMIT;" ".quit" >&4
exec 4>&-
wait "$holder" || fail "the sqlite3 holding the lock failed: $(cat "$E2E_DIR/holder.out")"

for t in "${texts[@]}"; do
  wait_until 30 accounted_for "$t" || fail "copy lost silently: $t"
done
copy_text "stored after the lock"
wait_until 15 db_is 1 "SELECT count(*) FROM clips WHERE content='stored after the lock'" ||
  fail "capture did not go on after the lock"
[ "$(db 'PRAGMA integrity_check')" = ok ] || fail "integrity check failed"
echo "database locked scenario passed ($(grep -c "level=ERROR" "$VX_LOG" || true) failures logged," \
  "$(db "SELECT count(*) FROM clips WHERE content LIKE 'copied during the lock %'") of 4 copies stored after it)"
