#!/usr/bin/env bash
# The main job: builds mevrak and the simulated instrument (nothing else),
# logs a few readings from the simulated instrument in a scratch directory,
# shows the results file and its graph (in a window where there is a display,
# else as build/main/graph.png) and removes the scratch directory again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

echo "== installing what the build needs"
"$top/scripts/install-deps.sh"
echo "== building mevrak and ths-sim in build/main"
"$top/scripts/build.sh" "$top/build/main" -DCMAKE_BUILD_TYPE=Release -DMEVRAK_BUILD_TESTS=OFF >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/mevrak-run.XXXXXX")
sim=""
holder=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
"$top/build/main/ths-sim" --link "$work/ths" --source sine:1.5:10:2 &
sim=$!
# Standard input stays an open pipe with nothing in it, so the run is not cut short.
exec {keys}< <(exec sleep 3600 </dev/null 2>/dev/null)
holder=$!
for _ in $(seq 50); do [ -e "$work/ths" ] && break; sleep 0.1; done

echo "== logging 5 readings, one a second, from ths-sim"
MEVRAK_COM1="$work/ths" "$top/build/main/mevrak" -N5 -I1 -V <&"$keys"
echo
echo "== the results file MEVRAK.TXT"
cat "$work/MEVRAK.TXT"
echo
if [ -z "${MEVRAK_DISPLAY:-}" ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "== the graph, written to build/main/graph.png (no display here)"
  MEVRAK_DISPLAY="png:$top/build/main/graph.png" "$top/build/main/mevrak" -O </dev/null >/dev/null
else
  echo "== the graph: press a key (in its window or here) to end it"
  "$top/build/main/mevrak" -O
fi
echo "== done"
