# The staged install holds exactly the expected files with the expected modes, and the installed
# program runs from there without the build tree.
source "$VX_PACKAGE_LIB"
id=io.github.vellumix

# Every file and directory below the prefix, with its mode.
expected=$TMP/expected
{
  for d in bin libexec libexec/vellumix share share/applications share/metainfo share/icons share/icons/hicolor \
           share/man share/man/man1 share/bash-completion share/bash-completion/completions \
           share/doc share/doc/vellumix share/icons/hicolor/scalable \
           share/icons/hicolor/scalable/apps; do
    echo "755 d $d"
  done
  for size in 16 24 32 48 64 128 256; do
    echo "755 d share/icons/hicolor/${size}x${size}"
    echo "755 d share/icons/hicolor/${size}x${size}/apps"
    echo "644 f share/icons/hicolor/${size}x${size}/apps/$id.png"
  done
  echo "755 f bin/vellumix"
  echo "755 f libexec/vellumix/vellumix"
  echo "644 f share/applications/$id.desktop"
  echo "644 f share/metainfo/$id.metainfo.xml"
  echo "644 f share/icons/hicolor/scalable/apps/$id.svg"
  echo "644 f share/man/man1/vellumix.1.gz"
  echo "644 f share/bash-completion/completions/vellumix"
  echo "644 f share/doc/vellumix/copyright"
  echo "644 f share/doc/vellumix/changelog.gz"
} | sort -k3 >"$expected"
(cd "$ROOT" && find . -mindepth 1 -printf '%m %y %P\n') | sort -k3 >"$TMP/actual"
if ! diff -u "$expected" "$TMP/actual" >"$TMP/diff"; then
  fail "installed files or modes differ (- expected, + installed):"
  cat "$TMP/diff" >&2
fi
# Nothing outside the prefix.
prefix_rel=${VX_PREFIX#/}
outside=$(cd "$VX_STAGE" && find . -mindepth 1 -printf '%P\n' | while read -r p; do
  case "$prefix_rel/" in "$p/"*) continue ;; esac
  case "$p" in "$prefix_rel"/*) continue ;; esac
  echo "$p"
done)
[ -z "$outside" ] || fail "files outside $VX_PREFIX: $outside"

# Each PNG icon is as large as its directory says.
for size in 16 24 32 48 64 128 256; do
  info=$(file -b "$ROOT/share/icons/hicolor/${size}x${size}/apps/$id.png")
  case $info in
    "PNG image data, $size x $size,"*) ;;
    *) fail "${size}x${size} icon is: $info" ;;
  esac
done

bin=$ROOT/bin/vellumix
# Neither half of the installed program names a directory of the build or source tree, and both
# load their libraries from the system.
for exe in "$bin" "$ROOT/libexec/vellumix/vellumix"; do
  if readelf -d "$exe" | grep -E 'RPATH|RUNPATH'; then fail "$exe carries a run path"; fi
  for tree in "$VX_BUILD_DIR" "$VX_SOURCE_DIR"; do
    if grep -a -q -F "$tree" "$exe"; then fail "$exe contains the path $tree"; fi
  done
  if ldd "$exe" | grep -F -e "$VX_BUILD_DIR" -e "not found"; then fail "$exe: libraries"; fi
done

# It runs from the stage in an empty directory, with the build tree out of reach of its name.
cd "$TMP"
out=$(env -i PATH=/usr/bin:/bin HOME="$TMP" "$bin" --version) || fail "--version failed"
[ "$out" = "vellumix $(sed -n 's/^project(vellumix VERSION \([0-9.]*\).*/\1/p' "$VX_SOURCE_DIR/CMakeLists.txt")" ] ||
  fail "--version printed: $out"
status=0
help=$(env -i PATH=/usr/bin:/bin HOME="$TMP" "$bin" --help 2>/dev/null) || status=$?
[ "$status" -eq 0 ] || fail "--help exited with $status"
[ "$(head -n1 <<<"$help")" = "Usage of $bin:" ] || fail "--help printed: $(head -n1 <<<"$help")"
[ "$(usage_switches "$bin" | wc -l)" -ge 5 ] || fail "--help lists no switches: $help"

# --install-desktop of the installed program (carried out by the installed GUI part) writes
# nothing: the package has the menu entry.
mkdir -p "$TMP/home"
status=0
notice=$(env -i PATH=/usr/bin:/bin HOME="$TMP/home" XDG_DATA_HOME="$TMP/data" "$bin" --install-desktop 2>&1) ||
  status=$?
[ "$status" -eq 0 ] || fail "--install-desktop exited with $status"
want="the menu entry is already installed with the package ($ROOT/share/applications/$id.desktop); nothing written."
[ "$notice" = "$want" ] || fail "--install-desktop said: $notice"
[ ! -e "$TMP/data" ] || fail "--install-desktop wrote $(find "$TMP/data")"

finish
