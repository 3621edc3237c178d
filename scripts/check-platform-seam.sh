#!/bin/sh
# Everything that speaks to the display server or starts a desktop tool lives in src/platform.
# Fails, naming the lines, when code elsewhere in src/ includes xcb, reads DISPLAY or
# WAYLAND_DISPLAY, names a desktop tool or starts a child process. (src/base owns the process
# starter itself; src/integration runs `systemctl --user`, a system tool, not a desktop one.)
#
# Usage: scripts/check-platform-seam.sh [source dir]   (default: the checkout this script is in)
set -u
src="${1:-$(dirname "$0")/..}/src"
status=0

# $1: what is wrong; $2: extended regular expression; the rest: extra grep options.
check() {
  what="$1"
  pattern="$2"
  shift 2
  found=$(grep -rnE "$@" --include='*.h' --include='*.cpp' --include='*.inc' \
            --exclude-dir=platform "$pattern" "$src")
  if [ -n "$found" ]; then
    printf '%s outside src/platform:\n%s\n' "$what" "$found"
    status=1
  fi
}

check "an xcb include" '#[[:space:]]*include[[:space:]]*[<"]xcb/'
check "a read of DISPLAY or WAYLAND_DISPLAY" \
  '([gG]etenv|qgetenv|qEnvironmentVariable[A-Za-z]*)[[:space:]]*\([[:space:]]*"(WAYLAND_)?DISPLAY"'
check "a desktop tool" \
  '"(xclip|xsel|xdotool|xrandr|xprop|xwininfo|wl-copy|wl-paste|xdg-open|notify-send)"'
check "a child process started" '(base::Run|Child::Start|QProcess)[[:space:]]*[(:]' \
  --exclude-dir=base --exclude-dir=integration

if [ "$status" -eq 0 ]; then echo "platform seam: ok"; fi
exit "$status"
