# The Debian package: built by CPack as `make package` does, it holds the files of the staged
# install below /usr, depends on the libraries the program links and on the tools it runs, and
# lintian finds neither errors nor warnings in it.
source "$VX_PACKAGE_LIB"

umask 022
cpack --config "$VX_BUILD_DIR/CPackConfig.cmake" -B "$TMP/out" >"$TMP/cpack.log" 2>&1 ||
  { cat "$TMP/cpack.log" >&2; fail "cpack failed"; finish; }
debs=("$TMP"/out/vellumix_*_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fail "no single .deb: ${debs[*]}"; finish; }
deb=${debs[0]}
version=$("$VX_BIN" --version | cut -d' ' -f2)
[ "$(basename "$deb")" = "vellumix_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "package file named $(basename "$deb")"

# The same files as the staged install, below /usr instead of the stage's prefix.
dpkg-deb -c "$deb" | awk '{ print $1 " " $6 }' | sed -e 's|^\([^ ]*\) \./|\1 /|' -e 's|/$||' |
  grep -v ' /usr$' | sort -k2 >"$TMP/deb-files"
(cd "$ROOT" && find . -mindepth 1 -printf '%M /usr/%P\n') | sort -k2 >"$TMP/stage-files"
diff -u "$TMP/stage-files" "$TMP/deb-files" >&2 || fail "package and staged install differ"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vellumix ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
depends=$(field Depends)
for want in "xclip | xsel" xdotool libqt6widgets6 libsqlite3-0 libxcb1; do
  grep -q -F "$want" <<<"$depends" || fail "Depends lacks $want: $depends"
done
recommends=$(field Recommends)
for want in x11-xserver-utils libnotify-bin xdg-utils; do
  grep -q -F "$want" <<<"$recommends" || fail "Recommends lacks $want: $recommends"
done

if ! lintian --fail-on error,warning --no-tag-display-limit "$deb" >"$TMP/lintian" 2>&1; then
  cat "$TMP/lintian" >&2
  fail "lintian reports errors or warnings"
fi

finish
