#!/usr/bin/env bash
# The xclip that reads the clipboard for vellumix dies by SIGKILL halfway through its output:
# nothing truncated is stored, the program goes on, and later copies are captured.
source "$VX_E2E_LIB"
e2e_setup

# An xclip first on PATH that, while armed, passes on only the first 1000 bytes of a read and
# then kills itself: what a real xclip killed mid-transfer leaves behind.
TOOLS=$E2E_DIR/tools
mkdir -p "$TOOLS"
ARMED=$E2E_DIR/armed
cat >"$TOOLS/xclip" <<TOOL
#!/usr/bin/env bash
case " \$* " in
  *" -o "*|*" -out "*)
    if [ -e "$ARMED" ]; then
      /usr/bin/xclip "\$@" | head -c 1000
      kill -KILL \$\$
    fi
    ;;
esac
exec /usr/bin/xclip "\$@"
TOOL
chmod +x "$TOOLS/xclip"
export PATH=$TOOLS:$PATH

start_vellumix
copy_text "stored before the fault"
wait_until 10 db_is 1 "SELECT count(*) FROM clips" || fail "first clip not stored"

touch "$ARMED"
head -c 60000 /dev/urandom | base64 -w 100 >"$E2E_DIR/big.txt"
/usr/bin/xclip -selection clipboard -i "$E2E_DIR/big.txt"
# read_failures_at_least <n>: the log reports n failed clipboard reads.
read_failures_at_least() { [ "$(grep -c 'level=WARN msg="clipboard read failed"' "$VX_LOG")" -ge "$1" ]; }
wait_until 10 read_failures_at_least 1 || fail "the killed text read was not reported"
convert -size 200x200 plasma:fractal "$E2E_DIR/picture.png"
/usr/bin/xclip -selection clipboard -t image/png -i "$E2E_DIR/picture.png"
wait_until 10 read_failures_at_least 2 || fail "the killed image read was not reported"
rm -f "$ARMED"

[ "$(db "SELECT count(*) FROM clips WHERE length(content) BETWEEN 1 AND 1000 AND content <> 'stored before the fault'")" = 0 ] ||
  fail "a truncated text was stored"
[ "$(db "SELECT count(*) FROM clips WHERE type='image'")" = 0 ] || fail "a truncated image was stored"
kill -0 "$VX_PID" || fail "vellumix ended"

copy_text "stored after the fault"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE content='stored after the fault'" ||
  fail "capture did not go on"
/usr/bin/xclip -selection clipboard -t image/png -i "$E2E_DIR/picture.png"
wait_until 10 db_is 1 "SELECT count(*) FROM clips WHERE type='image' AND image_path<>''" ||
  fail "image capture did not go on"
echo "xclip killed scenario passed"
