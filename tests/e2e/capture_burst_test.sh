#!/usr/bin/env bash
# Fast copying: every one of N distinct texts copied 100 ms apart is stored, in the order copied.
source "$VX_E2E_LIB"
e2e_setup
start_vellumix
N=40
for i in $(seq 1 $N); do
  copy_text "burst copy $i"
  sleep 0.1
done
wait_until 20 db_is $N "SELECT count(*) FROM clips WHERE content LIKE 'burst copy %'" ||
  fail "stored $(db "SELECT count(*) FROM clips WHERE content LIKE 'burst copy %'") of $N copies"
# Rows in insertion order carry the copies in the order they were made.
order=$(db "SELECT group_concat(substr(content, 12), ' ') FROM
              (SELECT content FROM clips WHERE content LIKE 'burst copy %' ORDER BY id)")
[ "$order" = "$(seq -s ' ' 1 $N)" ] || fail "stored out of order: $order"
echo "capture burst scenario passed"
