#!/usr/bin/env bash
# Installs the Debian packages Telvanta needs to build and test, and only those
# that are missing. A machine that already has everything needs no network.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core
  libxcb1-dev libxcb-xtest0-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-dpms0-dev
  libxcb-res0-dev libxcb-xkb-dev libxkbcommon-dev libxkbcommon-x11-dev
  libsystemd-dev libpng-dev libxcb-screensaver0-dev
  libx11-dev libxtst-dev
  xvfb xauth x11-xkb-utils x11-xserver-utils xkb-data
  icewm
  libwayland-dev wayland-protocols sway wev foot kwin-wayland xwayland
  dbus mpv mpv-mpris playerctl
  clang-14 libclang-rt-14-dev
  desktop-file-utils man-db systemd tmux xdg-utils
  dpkg-dev file lintian
  libwebsockets-dev libssl-dev libqrencode-dev libavahi-client-dev
  python3-websockets chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# npm fetches axe-core for the browser test: Debian's npm (and with it
# Debian's nodejs) when there is no npm; a Node.js from elsewhere brings its
# own npm, which Debian's package would fight with.
command -v npm >/dev/null 2>&1 || missing+=(npm)

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# Another install running at the same time (an unattended upgrade, a second
# test run) holds dpkg's lock for a while: wait for it instead of failing.
apt_wait=(-o DPkg::Lock::Timeout=600)

# Only refresh the package lists when apt does not know one of the packages yet.
for p in "${missing[@]}"; do
  if ! apt-cache show "$p" >/dev/null 2>&1; then
    "${sudo[@]}" apt-get "${apt_wait[@]}" update -q
    break
  fi
done

echo "Installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get "${apt_wait[@]}" install -y -q --no-install-recommends "${missing[@]}"
