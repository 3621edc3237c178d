#!/usr/bin/env bash
# Another process holds a write transaction on the database for 10 s (someone inspecting it with
# sqlite3): every copy made meanwhile is either stored once the lock ends or its failure is
# logged; none is lost silently, and capture goes on afterwards.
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

{
  echo "BEGIN IMMEDIATE;"
  echo "UPDATE settings SET value = value WHERE key = 'max_history';"
  sleep 10
  echo "COMMIT;"
} | sqlite3 -batch "$DB" &
holder=$!
texts=()
for i in 1 2 3 4; do
  texts+=("copied during the lock $i")
  copy_text "copied during the lock $i"
  sleep 2
done
wait "$holder" || fail "the sqlite3 holding the lock failed"

for t in "${texts[@]}"; do
  wait_until 30 accounted_for "$t" || fail "copy lost silently: $t"
done
copy_text "stored after the lock"
wait_until 15 db_is 1 "SELECT count(*) FROM clips WHERE content='stored after the lock'" ||
  fail "capture did not go on after the lock"
[ "$(db 'PRAGMA integrity_check')" = ok ] || fail "integrity check failed"
echo "database locked scenario passed ($(grep -c "level=ERROR" "$VX_LOG" || true) failures logged)"
