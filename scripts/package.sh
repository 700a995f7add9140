#!/usr/bin/env bash
# Builds the Debian package (package.sh [DIR], default build/package) and,
# with --check, runs lintian on it (an error fails), installs it as a user
# would, runs it, verifies its service unit and starts a run under it where
# systemd runs, and removes it again.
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
for document in README.md docs/developing.md docs/performance.md examples/bench.conf copyright; do
  test -f "/usr/share/doc/mevrak/$document" || { echo "package check: no /usr/share/doc/mevrak/$document" >&2; exit 1; }
done

# A run by an ordinary user: the priority the package's capability allows,
# and no capability held once it has started.
user=mevrak-check
run=$(mktemp -d "${TMPDIR:-/tmp}/mevrak-package.XXXXXX")
sim=""
cleanUp() {
  if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; fi
  $sudo rm -rf "$run"
  if id "$user" >/dev/null 2>&1; then $sudo userdel "$user"; fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq mevrak >/dev/null
}
trap cleanUp EXIT
granted=false
if $sudo getcap /usr/bin/mevrak | grep -q cap_sys_nice; then granted=true; fi
echo "package check: cap_sys_nice granted: $granted"
id "$user" >/dev/null 2>&1 || $sudo useradd --system --no-create-home --shell /usr/sbin/nologin -G dialout "$user"
$sudo chown "$user" "$run"
$sudo /usr/bin/ths-sim --link "$run/ths" --no-pace >/dev/null 2>&1 &
sim=$!
for _ in $(seq 100); do [ -e "$run/ths" ] && break; sleep 0.1; done
# The pseudo-terminal stands for a serial port the dialout group may open.
$sudo chgrp dialout "$(readlink -f "$run/ths")"
$sudo chmod 660 "$(readlink -f "$run/ths")"
$sudo runuser -u "$user" -- sh -c 'cd "$1" && echo $$ >pid && MEVRAK_COM1="$1/ths" exec /usr/bin/mevrak -N3 -I1 -V </dev/null >out 2>&1' sh "$run" &
runner=$!
for _ in $(seq 100); do grep -q "Press any key" "$run/out" 2>/dev/null && break; sleep 0.1; done
held=$(grep -E '^Cap(Eff|Prm):' "/proc/$(cat "$run/pid")/status")
wait "$runner"
echo "$held"
if echo "$held" | grep -qv '0000000000000000$'; then
  echo "package check: an ordinary user's run still holds a capability after start-up" >&2
  exit 1
fi
expected="timing: ordinary priority; see Timing in the README"
if $granted; then expected="timing: real-time priority"; fi
if ! grep -qF "$expected" "$run/out"; then
  echo "package check: expected \"$expected\" in:" >&2
  cat "$run/out" >&2
  exit 1
fi
echo "package check: an ordinary user logs with \"$expected\" and holds no capability"
echo "package check: installed, runs, manual pages found"

# The service: its user, its unit as systemd reads it, and a run of one bench
# under it where systemd is the system's manager; elsewhere the run the unit
# would start, as its user, with the example settings in its state directory.
id -nG mevrak | grep -qw dialout || { echo "package check: no user mevrak in dialout" >&2; exit 1; }
unit=/usr/lib/systemd/system/mevrak@.service
command -v systemd-analyze >/dev/null || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq systemd >/dev/null
systemd-analyze verify "$unit"
echo "package check: systemd-analyze verify passes on $unit"
test -f /usr/share/doc/mevrak/examples/bench.conf
bench=pkgcheck
conf=/etc/mevrak/$bench.conf
state=/var/lib/mevrak/$bench
# A simulated instrument of the bench's own, which stays for the runs one after another.
$sudo /usr/bin/ths-sim --link "$run/bench" --no-pace --stay >/dev/null 2>&1 &
benchSim=$!
for _ in $(seq 100); do [ -e "$run/bench" ] && break; sleep 0.1; done
$sudo chgrp dialout "$(readlink -f "$run/bench")"
$sudo chmod 660 "$(readlink -f "$run/bench")"
grep -v '^MEVRAK_COM1=' /usr/share/doc/mevrak/examples/bench.conf | sed 's/^MEVRAK_ARGS=.*/MEVRAK_ARGS="-N3 -I1"/' >"$run/bench.conf"
echo "MEVRAK_COM1=$run/bench" >>"$run/bench.conf"
$sudo install -D -m 644 "$run/bench.conf" "$conf"
chmod 755 "$run"
cleanUpService() {
  if [ -d /run/systemd/system ]; then $sudo systemctl stop "mevrak@$bench" 2>/dev/null || true; fi
  kill "$benchSim" 2>/dev/null || true
  $sudo rm -rf "$conf" "$state"
  cleanUp
}
trap cleanUpService EXIT
if [ -d /run/systemd/system ]; then
  $sudo systemctl start "mevrak@$bench"
  for _ in $(seq 300); do [ -n "$(ls "$state"/runs 2>/dev/null)" ] && break; sleep 0.1; done
  $sudo systemctl stop "mevrak@$bench"
  journalctl -u "mevrak@$bench" --no-pager | tail -n 20
  ls "$state"/runs/*.TXT >/dev/null || { echo "package check: the service kept no results file" >&2; exit 1; }
  echo "package check: mevrak@$bench ran under systemd and kept its results in $state/runs"
else
  echo "package check: systemd is not this system's manager (PID 1 is $(cat /proc/1/comm)):" \
    "no run under the unit; its run as the unit's user with the example settings instead"
  $sudo install -d -o mevrak -g mevrak "$state"
  $sudo runuser -u mevrak -- env -i PATH=/usr/bin:/bin sh -c \
    'cd "$1" && set -a && . "$2" && exec /usr/bin/mevrak $MEVRAK_ARGS </dev/null' sh "$state" "$conf" >"$run/service.out" 2>&1 || {
    cat "$run/service.out" >&2
    exit 1
  }
  ls "$state"/runs/*.TXT >/dev/null || { echo "package check: the run kept no results file" >&2; cat "$run/service.out" >&2; exit 1; }
  echo "package check: the unit's run as mevrak kept its results in $state/runs"
fi
