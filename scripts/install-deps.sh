#!/usr/bin/env bash
# Installs, with apt, the Debian/Ubuntu packages that building, running and testing kestrel need,
# and only those that are missing. Safe to run any number of times.
#
#   scripts/install-deps.sh          build, run and test dependencies
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ make pkg-config clang-14 libclang-rt-14-dev
  # core libraries
  zlib1g-dev libre2-dev libdeflate-dev
  # kestrel-scan's JSON output (header only), and its SHA-256 (OpenSSL's libcrypto)
  nlohmann-json3-dev libssl-dev
  # make package: dpkg-shlibdeps and the ELF check of CPack's Debian generator; the package's and
  # the desktop entry's own checks, which the package test runs
  dpkg-dev file lintian desktop-file-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # desktop program: Qt 6 Widgets/DBus/Test, SVG icon plugin, fonts for Korean text and emoji
  qt6-base-dev libqt6svg6 fonts-nanum fonts-noto-color-emoji
  # Qt's own texts (context menus) in Korean
  qt6-translations-l10n
  # running the window headless in tests: X server, session bus, screenshots
  xvfb xauth dbus xdotool imagemagick
  # the smoke test's real drop: our XDND drag source (Xlib) and the clipboard read back
  libx11-dev xclip
  # reference tools that the corpus tests compare the readers with
  unzip python3-olefile
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  if [[ "$status" != "installed" ]]; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all ${#packages[@]} packages are present."
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps: apt-get not found. This script supports Debian and Ubuntu only;" >&2
  echo "install the equivalents of these packages by hand: ${missing[*]}" >&2
  exit 1
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
  else
    echo "install-deps: not root and sudo is missing. Run as root:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi

export DEBIAN_FRONTEND=noninteractive
if ! "${sudo[@]}" apt-get update -qq; then
  echo "install-deps: 'apt-get update' failed; check the network or the apt sources." >&2
  exit 1
fi
if ! "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
  echo "install-deps: could not install: ${missing[*]}" >&2
  echo "  Try by hand: ${sudo[*]} apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
echo "install-deps: done."
