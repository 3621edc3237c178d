#!/usr/bin/env bash
# kill -9 while clips are being stored, 20 times; then a normal start finds an intact database,
# every committed clip, no orphan image file and no stale socket in the way.
source "$VX_E2E_LIB"
# The copied texts and the pauses before each kill come from $RANDOM, seeded from VX_SEED where it
# is set and at random otherwise. The seed is printed first, so that a failure can be run again
# with the same texts and pauses (VX_SEED=<seed>; the timing of the kills still varies).
seed=${VX_SEED:-$SRANDOM}
[[ $seed =~ ^[0-9]+$ ]] || fail "VX_SEED is not a number: $seed"
echo "seed $seed (VX_SEED=$seed runs these texts and pauses again)"
RANDOM=$seed
e2e_setup
convert -size 320x200 gradient:yellow-green "$E2E_DIR/base.png"

committed=$E2E_DIR/committed
: >"$committed"
for round in $(seq 1 20); do
  start_vellumix
  for i in 1 2 3; do
    copy_text "round $round text $i $RANDOM"
    sleep 0.2
  done
  # A fresh image each round (a different pixel makes a different hash).
  convert "$E2E_DIR/base.png" -fill "rgb($round,$((round * 3)),7)" -draw "point $round,$round" "$E2E_DIR/img.png"
  xclip -selection clipboard -t image/png -i "$E2E_DIR/img.png"
  sleep 0.$((RANDOM % 6))
  # What is committed now must survive the kill.
  db 'SELECT id FROM clips' >>"$committed" 2>/dev/null || true
  stop_vellumix KILL
done

start_vellumix
[ "$(db 'PRAGMA integrity_check')" = ok ] || fail "integrity check: $(db 'PRAGMA integrity_check')"
for id in $(sort -un "$committed"); do
  [ "$(db "SELECT count(*) FROM clips WHERE id=$id")" = 1 ] || fail "committed clip $id lost"
done
# The sweep at start removes image files whose clip has no row (and interrupted temporaries).
wait_until 10 bash -c '
  for f in "'"$DATA_DIR"'"/images/*; do
    [ -e "$f" ] || continue
    case "$f" in *.tmp) exit 1 ;; esac
    id=$(basename "$f" | grep -o -E "^[0-9]+")
    [ -n "$id" ] || exit 1
    [ "$(sqlite3 "'"$DB"'" "SELECT count(*) FROM clips WHERE id=$id AND type='"'"'image'"'"'")" = 1 ] || exit 1
  done' || fail "orphan image files: $(ls "$DATA_DIR/images")"
echo "crash safety scenario passed ($(sort -un "$committed" | wc -l) committed clips checked, seed $seed)"
