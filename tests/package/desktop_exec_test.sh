# --install-desktop from program paths holding characters that the desktop entry format quotes or
# escapes: the written entry passes desktop-file-validate, and GLib's reader (what launchers use)
# gets the program path back as the one argument. A path with a line break is refused.
source "$VX_PACKAGE_LIB"

# Puts the program at "$1/vellumix", with its GUI part in "$1/libexec" as in the build tree (hard
# links where possible: the kernel reports the path a program was started through).
place() {
  mkdir -p "$1/libexec"
  ln "$VX_BIN" "$1/vellumix" 2>/dev/null || cp "$VX_BIN" "$1/vellumix"
  local gui
  gui=$(dirname "$VX_BIN")/libexec/vellumix
  ln "$gui" "$1/libexec/vellumix" 2>/dev/null || cp "$gui" "$1/libexec/vellumix"
}

check_dir() {
  local dir=$1 label=$2
  local data=$TMP/data-$RANDOM
  place "$dir"
  local status=0 notice
  notice=$(env -i PATH=/usr/bin:/bin HOME="$TMP/home" XDG_DATA_HOME="$data" "$dir/vellumix" \
    --install-desktop 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    fail "$label: --install-desktop exited with $status: $notice"
    return
  fi
  local entry=$data/applications/vellumix.desktop
  if [ ! -f "$entry" ]; then
    fail "$label: no desktop entry written"
    return
  fi
  local out
  out=$(desktop-file-validate "$entry" 2>&1) || fail "$label: desktop-file-validate: $out"
  local argv
  if argv=$(/usr/bin/python3 "$VX_SOURCE_DIR/tests/support/desktop_exec_argv.py" "$entry" | tr '\0' '\n'); then
    [ "$argv" = "$dir/vellumix" ] || fail "$label: GLib reads the command as \"$argv\""
  else
    fail "$label: GLib refuses the entry: $(grep ^Exec= "$entry")"
  fi
  # What was installed is removed again: the entry matches what the program computes.
  notice=$(env -i PATH=/usr/bin:/bin HOME="$TMP/home" XDG_DATA_HOME="$data" "$dir/vellumix" \
    --uninstall-desktop 2>&1)
  [ ! -e "$entry" ] || fail "$label: --uninstall-desktop left the entry: $notice"
}

mkdir -p "$TMP/home"
check_dir "$TMP/plain" "plain path"
check_dir "$TMP/dir with \$dollar" "dollar sign"
check_dir "$TMP/back\`quote\`" "backquote"
check_dir "$TMP/double\"quote" "double quote"
check_dir "$TMP/back\\slash" "backslash"
check_dir "$TMP/100%/%U" "percent"
check_dir "$TMP/tab	and 'single' quote" "tab and single quote"
check_dir "$TMP/\$(touch pwned);|&" "shell syntax"

# A line break cannot be carried by the entry: refused with a clear error and status 1, nothing
# written, not even the icons.
dir="$TMP/line
break"
place "$dir"
data=$TMP/data-newline
status=0
notice=$(env -i PATH=/usr/bin:/bin HOME="$TMP/home" XDG_DATA_HOME="$data" "$dir/vellumix" \
  --install-desktop 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "line break: --install-desktop exited with $status"
want="cannot install the desktop entry: tray: desktop entry: program path contains a line break: \"$TMP/line\\nbreak/vellumix\""
[ "$notice" = "$want" ] || fail "line break: --install-desktop said: $notice"
[ ! -e "$data" ] || fail "line break: files were written: $(find "$data")"

finish
