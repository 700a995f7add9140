#!/usr/bin/env bash
# Builds the Debian package (package.sh [DIR], default build/package) and,
# with --check, runs lintian on it (an error fails), installs it as a user
# would, runs it and removes it again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
check=false
if [ "${1:-}" = "--check" ]; then check=true; shift; fi
dir=${1:-$top/build/package}
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DMEVRAK_BUILD_TESTS=OFF
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/mevrak_*.deb)
echo "package: $deb"
$check || exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# Debian's own checks: an error fails, warnings and notes are only shown.
command -v lintian >/dev/null || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq lintian >/dev/null
lintian --allow-root --fail-on error "$deb"
echo "package check: lintian finds no error"

command -v man >/dev/null || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq man-db >/dev/null
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$deb" >/dev/null
trap 'DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq mevrak >/dev/null' EXIT
/usr/bin/mevrak -? | head -n 1
/usr/bin/mevrak-find --help | head -n 1
man -w mevrak
man -w mevrak-find
man -w ths-sim
echo "package check: installed, runs, manual pages found"
