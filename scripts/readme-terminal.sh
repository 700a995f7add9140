#!/usr/bin/env bash
# Makes docs/terminal.txt, the symbol-art capture in the README: a logging run
# of 40 readings, one a second, from ths-sim (as for docs/graph.png), then its
# graph in a terminal of 80 by 30 cells that shows no images (a tmux pane),
# as the pane holds it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build/main" -DCMAKE_BUILD_TYPE=Release -DMEVRAK_BUILD_TESTS=OFF >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/mevrak-terminal.XXXXXX")
socket="$work/tmux.socket"
trap 'tmux -S "$socket" kill-server 2>/dev/null; kill "$sim" 2>/dev/null; rm -rf "$work"' EXIT
"$top/build/main/ths-sim" --link "$work/ths" --source sine:1.5:25:2 &
sim=$!
for _ in $(seq 50); do [ -e "$work/ths" ] && break; sleep 0.1; done
# No display server: the graph comes to the terminal by itself.
tmux -S "$socket" -f /dev/null new-session -d -x 80 -y 30 \
  "cd '$work' && env -u DISPLAY -u WAYLAND_DISPLAY -u MEVRAK_DISPLAY MEVRAK_COM1='$work/ths' '$top/build/main/mevrak' -N40 -I1 -G; sleep 60"
for _ in $(seq 900); do
  tmux -S "$socket" capture-pane -p | grep -q "Instr : " && [ "$(tmux -S "$socket" display -p '#{alternate_on}')" = 1 ] && break
  sleep 0.1
done
sleep 0.5
tmux -S "$socket" capture-pane -p | sed -e 's/[[:space:]]*$//' >"$top/docs/terminal.txt"
tmux -S "$socket" send-keys x
echo "docs/terminal.txt written"
