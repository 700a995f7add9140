#!/usr/bin/env bash
# Makes docs/graph.png, the picture in the README: a logging run of 40
# readings, one a second, from ths-sim with its default identity (as long as
# a real THS 720P's), then the program's own graph of the results file,
# written as a PNG.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build/main" -DCMAKE_BUILD_TYPE=Release -DMEVRAK_BUILD_TESTS=OFF >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/mevrak-graph.XXXXXX")
trap 'kill "$sim" 2>/dev/null; rm -rf "$work"' EXIT
"$top/build/main/ths-sim" --link "$work/ths" --source sine:1.5:25:2 &
sim=$!
for _ in $(seq 50); do [ -e "$work/ths" ] && break; sleep 0.1; done
cd "$work"
# Standard input at its end: the run goes to its limit, and the graph's key
# wait ends as soon as the picture is written.
MEVRAK_COM1="$work/ths" MEVRAK_DISPLAY="png:$top/docs/graph.png" "$top/build/main/mevrak" -N40 -I1 -G </dev/null
echo "docs/graph.png written"
