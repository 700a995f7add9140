#!/usr/bin/env bash
# The main job: builds mevrak and the simulated instrument, then runs a short
# logging run against it in a fresh directory and shows the results file.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo

work=$(mktemp -d "${TMPDIR:-/tmp}/mevrak-run.XXXXXX")
cd "$work"
"$top/build/release/ths-sim" --link "$work/ths" --source sine:1.5:10:2 &
sim=$!
# Standard input stays an open pipe with nothing in it, so the run is not cut short.
exec {keys}< <(exec sleep 3600 </dev/null 2>/dev/null)
holder=$!
trap 'kill "$sim" "$holder" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$work/ths" ] && break; sleep 0.1; done

echo "Logging 5 readings, one a second, in $work"
MEVRAK_COM1="$work/ths" "$top/build/release/mevrak" -N5 -I1 -V <&"$keys"
echo
echo "== $work/MEVRAK.TXT"
cat "$work/MEVRAK.TXT"
