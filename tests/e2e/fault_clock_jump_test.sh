#!/usr/bin/env bash
# The wall clock jumps back one day while the program runs (libfaketime in front of the real
# clock; monotonic time left alone, as a real clock change leaves it): a clip copied afterwards
# is stored and kept while the history is full, the pruning removes the oldest clip instead, and
# the newest clip stays first in the history order.
source "$VX_E2E_LIB"
e2e_setup

LIBFAKETIME=$(find /usr/lib -name libfaketime.so.1 -path '*faketime*' 2>/dev/null | head -1)
[ -n "$LIBFAKETIME" ] || fail "libfaketime not installed (scripts/install-deps.sh installs faketime)"
# A sanitizer's runtime must come first among the loaded libraries unless told otherwise.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
OFFSET=$E2E_DIR/clock-offset
echo "+0" >"$OFFSET"
export FAKETIME_TIMESTAMP_FILE=$OFFSET FAKETIME_NO_CACHE=1 FAKETIME_DONT_FAKE_MONOTONIC=1 \
  DONT_FAKE_MONOTONIC=1

# The first start creates the database; a small max_history makes every later copy prune.
LD_PRELOAD=$LIBFAKETIME start_vellumix
stop_vellumix
db "UPDATE settings SET value='3' WHERE key='max_history'"
LD_PRELOAD=$LIBFAKETIME start_vellumix

for t in first second third; do
  copy_text "$t"
  wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='$t'" || fail "$t not stored"
done

echo "-1d" >"$OFFSET"
copy_text "after the jump"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='after the jump'" ||
  fail "the clip copied after the jump was not kept"
# The program's own log lines carry its clock: they prove the jump took effect.
grep -q "^time=$(date -u -d '-1 day' +%Y-%m-%d)T" "$VX_LOG" || fail "the program's clock did not jump"
wait_until 10 db_is 0 "SELECT count(*) FROM clips WHERE content='first'" ||
  fail "the oldest clip was not pruned: $(db 'SELECT content, created_at FROM clips')"
[ "$(db 'SELECT count(*) FROM clips')" = 3 ] || fail "history not at max: $(db 'SELECT content FROM clips')"
newest=$(db "SELECT content FROM clips ORDER BY is_favorite DESC, created_at DESC, seq DESC, id DESC LIMIT 1")
[ "$newest" = "after the jump" ] || fail "newest in history order is '$newest'"

copy_text "later still"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='later still'" ||
  fail "a second clip after the jump was not kept: $(db "SELECT id, content, created_at FROM clips")"
[ "$(db "SELECT count(*) FROM clips WHERE content='second'")" = 0 ] || fail "second not pruned"
kill -0 "$VX_PID" || fail "vellumix ended"
echo "clock jump scenario passed"
