#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and demonstrates with.
# Idempotent: packages already present are left alone; runs apt-get only when needed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev
  qt6-base-dev libgl1-mesa-dev libudev-dev libunicorn-dev
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  clang libclang-rt-14-dev
  xvfb xauth fonts-liberation
  iproute2 curl procps
  libmnl-dev libnm-dev network-manager dbus polkitd pkexec xdotool
  g++-mingw-w64-x86-64 wine wine64 zip nsis icoutils imagemagick
  librsvg2-bin qt6-wayland lintian desktop-file-utils appstream man-db dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all ${#packages[@]} packages present"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "deps: missing ${missing[*]}; run as root or install sudo" >&2
  exit 1
fi

echo "deps: installing ${missing[*]}"
"${SUDO[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
