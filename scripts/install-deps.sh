#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing;
# packages named as arguments are installed too (the fuzz build's clang).
set -euo pipefail

# The build (zlib writes the PNG images, libpng reads them back in the
# tests), the font and the three display outlets (window, image, the
# terminal's picture through libchafa); then what the tests drive from
# outside: a display server, a key sender, Xlib to close a window as a window
# manager does, a screenshot tool and a python3 that reads the CSV file; a
# sixel terminal (xterm) and a terminal multiplexer (tmux) that show the
# terminal's picture; the broker client library, and the broker, its clients
# and openssl for the tests that publish; groff, which renders the manual
# pages; the header of libsystemd, which a run under a service manager loads.
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev clang-format unifont libpng-dev zlib1g-dev libsdl2-dev libchafa-dev
  xvfb xdotool libx11-dev imagemagick python3 xterm tmux pkg-config libmosquitto-dev mosquitto mosquitto-clients
  openssl groff-base libsystemd-dev "$@")
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
