#!/usr/bin/env bash
# Installs, with apt, what the 64-bit Windows cross build and its tests under Wine need, and only what
# is missing: the mingw-w64 compiler (posix threads), mingw zlib, Wine, GoogleTest's sources, the
# source packages of libdeflate and qt6-base (through a deb-src entry this script adds), Qt's Korean
# translations, and the tools the window's smoke test and the zip use. Safe to run any number of times.
set -euo pipefail

packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  wine64 googletest
  # building qt6-base for mingw: Debian's host tools of the same version
  qt6-base-dev qt6-base-dev-tools dpkg-dev
  # Qt's own Korean texts (shipped with the window on both platforms)
  qt6-translations-l10n
  # smoke test of the window and the zip
  xvfb xauth xdotool xclip imagemagick fonts-nanum libx11-dev zip nsis
)

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
    echo "install-windows-deps: not root and sudo is missing; run as root." >&2; exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive

# Source packages (libdeflate, qt6-base) come from a deb-src twin of every deb entry of debian.sources.
src_list=/etc/apt/sources.list.d/kestrel-deb-src.sources
need_update=0
if [[ ! -e $src_list && -e /etc/apt/sources.list.d/debian.sources ]]; then
  sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
    "${sudo[@]}" tee "$src_list" >/dev/null
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "installed" ]] || missing+=("$p")
done

if [[ ${#missing[@]} -gt 0 || $need_update -eq 1 ]]; then
  "${sudo[@]}" apt-get update -qq
fi
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "install-windows-deps: installing ${missing[*]}"
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "install-windows-deps: all ${#packages[@]} packages are present."
