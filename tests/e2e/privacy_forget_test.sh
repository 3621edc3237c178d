#!/usr/bin/env bash
# Forgetting: clips older than max_age_days are deleted at start (back-dated rows, image files
# swept), and a text deleted from the popup, pruned by max_history, expired, or cleared is found
# by grep -a in no file under the data directory within 5 seconds.
source "$VX_E2E_LIB"
e2e_setup

# in_data_dir <text>: some file under the data directory holds the text (sockets skipped).
in_data_dir() { grep -rqaF -D skip -- "$1" "$DATA_DIR"; }
gone_from_files() {
  wait_until 5 bash -c "! grep -rqaF -D skip -- '$1' '$DATA_DIR'" ||
    fail "$2: the text is still in $(grep -rlaF -D skip -- "$1" "$DATA_DIR" | tr '\n' ' ')"
}
captured() { db_is 1 "SELECT count(*) FROM clips WHERE content = '$1'"; }
copy_and_wait() {
  copy_text "$1"
  wait_until 5 captured "$1" || fail "not captured: $1"
}

# Deleted from the popup (the only clip is the first row).
start_vellumix
copy_and_wait "popup qxzdeletedtoken"
in_data_dir qxzdeletedtoken || fail "the copied text is not in the files"
open_delete_confirmation
xdotool key y
wait_until 5 db_is 0 "SELECT count(*) FROM clips WHERE content LIKE '%qxzdeletedtoken%'" ||
  fail "the popup did not delete the clip"
gone_from_files qxzdeletedtoken "deleted from the popup"
xdotool key Escape
# The clipboard still holds the deleted text, which the next start would record again.
copy_and_wait "filler zero"
stop_vellumix TERM

# Expiry at start, with rows dated 40 days back and max_age_days at 30.
old=$(date -u -d '40 days ago' +%Y-%m-%dT%H:%M:%SZ)
recent=$(date -u -d '2 days ago' +%Y-%m-%dT%H:%M:%SZ)
db "INSERT INTO clips (type, content, hash, is_favorite, created_at) VALUES
      ('text', 'expired qxzexpiredtoken', 'h-old', 0, '$old'),
      ('text', 'old but pinned', 'h-pinned', 1, '$old'),
      ('text', 'recent enough', 'h-recent', 0, '$recent');
    INSERT INTO clips (type, content, hash, is_favorite, created_at)
      VALUES ('image', '', 'h-image', 0, '$old');
    INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('max_age_days', '30', '$old');"
image=$(db "SELECT id FROM clips WHERE hash = 'h-image'")
db "UPDATE clips SET image_path = '$DATA_DIR/images/$image.png' WHERE id = $image"
mkdir -p "$DATA_DIR/images"
printf 'png' >"$DATA_DIR/images/$image.png"
printf 'png' >"$DATA_DIR/images/${image}_thumb.png"
in_data_dir qxzexpiredtoken || fail "the back-dated text is not in the files to begin with"
start_vellumix
wait_until 5 log_has 'msg="history expired" deleted=2 max_age_days=30' || fail "no expiry at start"
[ "$(db 'SELECT content FROM clips ORDER BY id')" = "$(printf 'filler zero\nold but pinned\nrecent enough')" ] ||
  fail "expiry left: $(db 'SELECT content FROM clips')"
wait_until 5 bash -c "[ ! -e '$DATA_DIR/images/$image.png' ] && [ ! -e '$DATA_DIR/images/${image}_thumb.png' ]" ||
  fail "the expired image's files were not swept"
gone_from_files qxzexpiredtoken "expired"

# Pruned by max_history (checked for every stored clip).
store_setting max_history 3
copy_and_wait "pruned qxzprunedtoken"
copy_and_wait "filler one"
copy_and_wait "filler two"
wait_until 5 db_is 0 "SELECT count(*) FROM clips WHERE content LIKE '%qxzprunedtoken%'" ||
  fail "max_history did not prune the clip"
gone_from_files qxzprunedtoken "pruned"

# Cleared (through the instance).
store_setting max_history 5000
copy_and_wait "cleared qxzclearedtoken"
"$VX_BIN" clear || fail "clear failed"
gone_from_files qxzclearedtoken "cleared"
[ "$(db 'SELECT content FROM clips')" = "old but pinned" ] || fail "clear left: $(db 'SELECT content FROM clips')"
echo "forget scenario passed"
