# Installs the build into a fresh DESTDIR, as `make install DESTDIR=...` would.
source "$VX_PACKAGE_LIB"
rm -rf "$VX_STAGE"
# The umask `make install` sets (cmake --install creates directories through it).
umask 022
DESTDIR=$VX_STAGE cmake --install "$VX_BUILD_DIR" --prefix "$VX_PREFIX" --strip >/dev/null
[ -x "$ROOT/bin/vellumix" ] || fail "no program installed at $ROOT/bin/vellumix"
finish
