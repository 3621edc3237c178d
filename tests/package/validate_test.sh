# The installed menu entry, AppStream metadata and manual page pass Debian's validators.
source "$VX_PACKAGE_LIB"
id=io.github.vellumix

if ! out=$(desktop-file-validate "$ROOT/share/applications/$id.desktop" 2>&1); then
  fail "desktop-file-validate: $out"
fi

if ! out=$(appstreamcli validate --no-net --pedantic "$ROOT/share/metainfo/$id.metainfo.xml" 2>&1); then
  fail "appstreamcli validate: $out"
fi
# The metadata describes this version and launches the installed menu entry.
version=$("$VX_BIN" --version | cut -d' ' -f2)
grep -q "<release version=\"$version\"" "$ROOT/share/metainfo/$id.metainfo.xml" ||
  fail "the metadata has no release entry for $version"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$ROOT/share/metainfo/$id.metainfo.xml" ||
  fail "the metadata does not launch $id.desktop"

# Both groff's own warnings and man's, in the formatter a terminal uses.
page=$TMP/vellumix.1
zcat "$ROOT/share/man/man1/vellumix.1.gz" >"$page"
warnings=$(groff -ww -z -man "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warnings: $warnings"
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warnings: $warnings"
grep -q "^\.TH VELLUMIX 1 .*\"vellumix $version\"" "$page" || fail "the page is not for version $version"

finish
