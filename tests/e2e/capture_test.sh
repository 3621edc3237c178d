#!/usr/bin/env bash
# Copies land in the database once; an image lands with its PNG and thumbnail.
source "$VX_E2E_LIB"
e2e_setup
start_vellumix

copy_text "hello from the e2e test"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='hello from the e2e test'" ||
  fail "text clip not stored"
copy_text "something else"
wait_until 10 db_is 2 'SELECT count(*) FROM clips' || fail "second clip not stored"
# The copy again: once the service has handled it (its "clip persisted" line), there must still
# be one row.
persisted=$(log_count 'msg="clip persisted"')
copy_text "hello from the e2e test"
wait_until 10 log_count_above "$persisted" 'msg="clip persisted"' || fail "the copy made twice was not handled"
[ "$(db "SELECT count(*) FROM clips WHERE content='hello from the e2e test'")" = 1 ] ||
  fail "a copy made twice was stored twice"

convert -size 64x48 gradient:red-blue "$E2E_DIR/picture.png"
xclip -selection clipboard -t image/png -i "$E2E_DIR/picture.png"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE type='image' AND image_path<>''" ||
  fail "image clip not stored: $(db 'SELECT id,type,image_path FROM clips')"
path=$(db "SELECT image_path FROM clips WHERE type='image'")
[ -f "$path" ] || fail "image file $path missing"
thumbs=$(find "$DATA_DIR/images" -type f | wc -l)
[ "$thumbs" = 2 ] || fail "expected the PNG and its thumbnail, found: $(ls "$DATA_DIR/images")"
[ "$(db "SELECT count(*) FROM clips WHERE type='image' AND content=''")" = 1 ] || fail "image row holds content"
echo "capture scenario passed"
