#!/usr/bin/env bash
# Installs every Debian package that building, running and testing vellumix need.
# Idempotent: runs `apt-get update` only when a package is missing. Works as root or through sudo.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev qt6-image-formats-plugins libqt6svg6
  libsqlite3-dev libssl-dev libfmt-dev
  libxcb1-dev libxcb-keysyms1-dev libxcb-xfixes0-dev libxcb-res0-dev
  # in-process window queries: monitors through RandR; the paste key stroke through XTEST
  libxcb-randr0-dev libxcb-xtest0-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev sqlite3
  # instruction counts of the store's calls (bench/store_instructions.sh)
  valgrind python3
  # the layout check of the C++ sources (scripts/check-format.sh)
  clang-format-14
  # the lock-rule build (make threads: clang's -Wthread-safety) and the static checks of
  # .clang-tidy (make tidy); clang 16 is the first that compiles libstdc++ 12's std::expected
  clang-16 clang-tidy-16
  # runtime tools
  xclip xsel xdotool x11-xserver-utils libnotify-bin xdg-utils procps
  # real X server, window manager, session bus (and its monitor, to see notifications) and tray host
  # for GUI and end-to-end tests
  xvfb openbox dbus-x11 dbus-daemon dbus-bin x11-utils xterm trayer imagemagick faketime
  # terminals the auto-paste scenarios type into (st and a VTE terminal), and a GTK and a Tk window
  stterm lxterminal gir1.2-gtk-3.0 tk
  # the icon set rendered from its SVG (scripts/render-icons.sh)
  librsvg2-bin
  # packaging (make package) and the validation of what gets installed
  dpkg-dev fakeroot file lintian desktop-file-utils appstream groff-base man-db bsdextrautils python3-gi
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
