#!/usr/bin/env bash
# The performance table: logging runs at -I1 by root, by an ordinary user
# with the package's capability and by one without, on an idle machine and
# with every core kept busy (CPU per minute, each "DMM:VAL?" against the tick
# grid), and the graph of 10,000, 1,000,000 and 10,000,000 readings against
# gnuplot and a hand-written read-and-scan pass; then the same logging run
# without and with readings published to a mosquitto of its own (the query
# timing of each, the CPU a reading published costs), what the live
# picture costs a run, the PNG encoder's choices on the program's own frames,
# and the system calls a reading takes (under strace).
# bench.sh [READINGS] (default 60 readings, one a second).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
readings=${1:-60}
"$top/scripts/install-deps.sh"
for tool in gnuplot:gnuplot-nox strace:strace; do
  if ! command -v "${tool%%:*}" >/dev/null; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${tool#*:}" >/dev/null
  fi
done
dir="$top/build/bench"
"$top/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
out=$(mktemp -d "${TMPDIR:-/tmp}/mevrak-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT

echo "== logging: root, an ordinary user with and without the capability; idle, then every core busy" >&2
"$dir/logging_bench" "$readings" >"$out/logging.txt"
echo "== logging, MQTT off and on ($readings readings each)" >&2
"$dir/logging_bench" --mqtt "$readings" >"$out/mqtt.txt"
echo "== graph" >&2
"$dir/graph_bench" 10000 1000000 10000000 >"$out/graph.txt"
echo "== live picture ($readings readings)" >&2
"$dir/live_bench" "$readings" >"$out/live.txt"
echo "== the graph in the terminal" >&2
"$dir/terminal_bench" 1000000 >"$out/terminal.txt"
echo "== PNG encoder" >&2
"$dir/png_bench" >"$out/png.txt"
echo "== system calls a reading" >&2
"$dir/logging_bench" --syscalls "$readings" >"$out/syscalls.txt"

# "cpu: ... X ms per minute, Y % of one core" and "grid: ... median A ms, p99 B ms, max C ms" / "drift D ms".
field() { grep -o "$2 [0-9.e+-]*" "$1" | head -n 1 | awk '{print $NF}'; }
row() {
  local file=$1 label=$2
  local cpu share median p99 max drift
  cpu=$(grep -o '[0-9.]* ms per minute' "$file" | awk '{print $1}')
  share=$(grep -o '[0-9.]* % of one core' "$file" | awk '{print $1}')
  median=$(field "$file" median)
  p99=$(field "$file" p99)
  max=$(field "$file" max)
  drift=$(field "$file" drift)
  printf '| %s | %s ms/min (%s %%) | %s ms | %s ms | %s ms | %s ms |\n' "$label" "$cpu" "$share" "$median" "$p99" "$max" "$drift"
}
echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(uname -sr)"
echo
cat "$out/logging.txt"
echo
echo "| logging at -I1 | CPU | median | p99 | max | drift a reading |"
echo "|---|---|---|---|---|---|"
sed -n '/== mqtt off/,/== mqtt on/p' "$out/mqtt.txt" >"$out/mqtt-off.txt"
sed -n '/== mqtt on/,$p' "$out/mqtt.txt" >"$out/mqtt-on.txt"
row "$out/mqtt-off.txt" "MQTT off"
row "$out/mqtt-on.txt" "MQTT on"
echo
echo "Publishing: $(grep -o '[0-9.-]* ms of CPU per reading published' "$out/mqtt.txt")."
echo
echo "| readings | drawn by | seconds | peak memory | against the floor |"
echo "|---|---|---|---|---|"
awk '$3 != "is" && $2 in names {
  name = names[$2]
  mem = $4 == "-" ? "-" : $4 " " $5
  ratio = $4 == "-" ? $5 : $6
  printf "| %s | %s | %s | %s | %s |\n", $1, name, $3, mem, ratio }
  BEGIN { names["floor"] = "read(2)+scan pass (the floor)"; names["fgets"] = "fgets+strtod pass"
          names["reader"] = "mevrak results reader alone"; names["mevrak"] = "mevrak -O to PNG"
          names["none"] = "mevrak -O, MEVRAK_DISPLAY=none"; names["gnuplot"] = "gnuplot, PNG"
          names["readerlf"] = "results reader alone, LF lines"; names["mevraklf"] = "mevrak -O to PNG, LF lines" }' "$out/graph.txt"
echo
awk '/line feeds alone/ { n = $1; $1 = ""; print "- " n " readings:" $0 }' "$out/graph.txt"
echo
echo "| live picture at -I1 | median | p99 | max | CPU a reading |"
echo "|---|---|---|---|---|"
awk '$1 == "live" && $3 == "median" {
  label = $2; sub(":", "", label)
  printf "| %s | %s ms | %s ms | %s ms | %s ms |\n", label, $4, $7, $10, $14 }' "$out/live.txt"
grep '^summary:' "$out/live.txt" | awk '{ printf "The per-column summary holds %s bytes for %s readings.\n", $5, $2 }'
echo
# terminal_bench prints its own table.
grep -v '^$' "$out/terminal.txt"
echo
echo "PNG encoder, the bytes of an image and the time to encode it:"
echo
sed 's/^/    /' "$out/png.txt"
echo
echo "System calls a reading, all threads (strace -f -c):"
echo
sed 's/^syscalls: /    /' "$out/syscalls.txt"
