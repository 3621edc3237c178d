#!/usr/bin/env bash
# The command line on the real binary: reading beside a running instance, changes through it,
# the dmenu pipe, and the same commands with no instance running.
source "$VX_E2E_LIB"
e2e_setup

# Runs the program, keeping standard output in $OUT and standard error in $ERR.
vx() {
  local status=0
  "$VX_BIN" "$@" >"$E2E_DIR/out" 2>"$E2E_DIR/err" || status=$?
  OUT=$(cat "$E2E_DIR/out")
  ERR=$(cat "$E2E_DIR/err")
  return $status
}

start_vellumix
for text in "first clip" "second clip" "third clip"; do
  copy_text "$text"
  wait_until 5 db_is 1 "SELECT count(*) FROM clips WHERE content = '$text'" || fail "not captured: $text"
done
first=$(db "SELECT id FROM clips WHERE content = 'first clip'")
second=$(db "SELECT id FROM clips WHERE content = 'second clip'")

vx list || fail "list exited $?: $ERR"
[ "$(sort <<<"$OUT")" = "$(db "SELECT id || char(9) || content FROM clips ORDER BY 1")" ] ||
  fail "list output: $OUT"
[ -z "$ERR" ] || fail "list wrote to standard error: $ERR"
vx count && [ "$OUT" = "3 clips, 0 pinned" ] || fail "count: $OUT $ERR"
vx get "$first" && [ "$OUT" = "first clip" ] || fail "get: $OUT $ERR"

# The dmenu pipe: a chosen line comes back on standard input.
printf '%s\tsecond clip\n' "$second" | "$VX_BIN" copy 2>"$E2E_DIR/err" || fail "copy from a line: $(cat "$E2E_DIR/err")"
wait_until 5 clipboard_is "second clip" || fail "clipboard does not hold the copied clip"
[ "$(db 'SELECT count(*) FROM clips')" = 3 ] || fail "copy added a row"

# Changes go through the instance, which answers and keeps its own view current.
vx pin "$second" || fail "pin: $ERR"
[ "$(db "SELECT is_favorite FROM clips WHERE id = $second")" = 1 ] || fail "not pinned"
vx list --limit 1 && [ "$OUT" = "$second	second clip" ] || fail "pinned clip not first: $OUT"
log_has 'msg="IPC: answered command" cmd="pin '"$second"'" reply=ok' || fail "instance did not answer pin"
vx delete 999999 && fail "deleting a missing clip succeeded"
[ "$ERR" = "vellumix: no clip with id 999999" ] || fail "missing id message: $ERR"
# An image clip deleted through the instance has lost both of its files when the command returns.
db "INSERT INTO clips (type, content, hash, is_favorite, created_at)
      VALUES ('image', '', 'h-cli-image', 0, '$(date -u +%Y-%m-%dT%H:%M:%SZ)')"
image=$(db "SELECT id FROM clips WHERE hash = 'h-cli-image'")
printf 'png' >"$DATA_DIR/images/$image.png"
printf 'png' >"$DATA_DIR/images/${image}_thumb.png"
db "UPDATE clips SET image_path = '$DATA_DIR/images/$image.png' WHERE id = $image"
vx delete "$image" || fail "delete of an image clip: $ERR"
[ ! -e "$DATA_DIR/images/$image.png" ] && [ ! -e "$DATA_DIR/images/${image}_thumb.png" ] ||
  fail "the deleted image clip's files are still there"
vx clear || fail "clear: $ERR"
[ "$(db 'SELECT count(*) FROM clips')" = 1 ] || fail "clear left $(db 'SELECT count(*) FROM clips') clips"
vx unpin "$second" || fail "unpin: $ERR"

# A reader that stops early ends the output quietly.
for i in 1 2 3 4 5; do
  copy_text "clip number $i"
  wait_until 5 db_is 1 "SELECT count(*) FROM clips WHERE content = 'clip number $i'" ||
    fail "not captured: clip number $i"
done
status=0
"$VX_BIN" list 2>"$E2E_DIR/err" | head -1 >/dev/null || status=$?
[ "$status" = 0 ] && [ ! -s "$E2E_DIR/err" ] || fail "list | head: status $status, $(cat "$E2E_DIR/err")"

# Hostile input is data.
vx list --query '"; DROP TABLE clips; --' || fail "hostile query failed: $ERR"
vx get -- -1 && fail "a negative id was accepted"
[ "$(db "SELECT count(*) FROM clips")" = 6 ] || fail "history changed by hostile input: $(db "SELECT id, content FROM clips")"
vx bogus && fail "an unknown command succeeded"
vx bogus || [ $? = 2 ] || fail "unknown command did not exit 2"

# With no instance: reading and direct changes work, copy says what to do.
stop_vellumix TERM
vx count && [ "$OUT" = "6 clips, 0 pinned" ] || fail "count without instance: $OUT $ERR"
vx pin "$second" || fail "pin without instance: $ERR"
[ "$(db "SELECT is_favorite FROM clips WHERE id = $second")" = 1 ] || fail "not pinned directly"
vx copy "$second" && fail "copy without an instance succeeded"
[ "$ERR" = "vellumix: not running (start vellumix first)" ] || fail "copy message: $ERR"
echo "command line scenario passed"
