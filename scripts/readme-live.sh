#!/usr/bin/env bash
# Makes docs/live.png, the live window in the README: a logging run from
# ths-sim with MEVRAK_LIVE=window on a virtual X server, and a screenshot of
# its window taken while the run goes on, after 25 of 60 readings.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build/main" -DCMAKE_BUILD_TYPE=Release -DMEVRAK_BUILD_TESTS=OFF >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/mevrak-live.XXXXXX")
pids=()
# The run ends first, then the sim and the server it needs.
trap 'for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; wait "${pids[i]}" 2>/dev/null; done; rm -rf "$work"' EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
"$top/build/main/ths-sim" --link "$work/ths" --source sine:1.5:40:2 &
pids+=($!)
for _ in $(seq 50); do [ -e "$work/ths" ] && break; sleep 0.1; done
cd "$work"
# Input from a pipe that this script holds open and empty: the run goes on until killed.
mkfifo "$work/keys"
MEVRAK_COM1="$work/ths" MEVRAK_LIVE=window "$top/build/main/mevrak" -N60 -I1 <"$work/keys" >"$work/console" &
pids+=($!)
exec 4>"$work/keys"
until grep -q ' 25 ' "$work/console" 2>/dev/null; do sleep 0.2; done
sleep 0.5
window=$(xdotool search --name '^mevrak - live$' | head -n 1)
import -window "$window" "$top/docs/live.png"
echo "docs/live.png written"
