#!/usr/bin/env bash
# Builds every fuzz target (fuzz/*_fuzz.cc) with clang and runs each for
# FUZZ_SECONDS seconds (30) on a copy of its corpus fuzz/corpus/NAME/.
#   scripts/fuzz.sh [BUILD_DIR]   (default build/fuzz)
# A finding stops the script with the fuzzer's status; its input is kept in
# BUILD_DIR/artifacts/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build/fuzz}
seconds=${FUZZ_SECONDS:-30}
# The Debian clang with std::source_location, and its fuzzer runtime.
"$top/scripts/install-deps.sh" clang-16 libclang-rt-16-dev

CC=clang-16 CXX=clang++-16 cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMEVRAK_FUZZ=ON >/dev/null
targets=()
for source in "$top"/fuzz/*_fuzz.cc; do
  targets+=("$(basename "$source" .cc)")
done
cmake --build "$dir" --target "${targets[@]}"

mkdir -p "$dir/artifacts"
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  corpus="$dir/corpus/$name"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  if [[ -d "$top/fuzz/corpus/$name" ]]; then cp "$top/fuzz/corpus/$name"/* "$corpus"/; fi
  options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-")
  if [[ $name == results_reader ]]; then
    # Files far longer than the reader's 64 KB buffer, with counts above and
    # below what they hold, so the fuzzer works on long inputs too.
    header=$'"0.96","TEKTRONIX,THS 720P"\r\n"12-22-2026","09:30:15","12-22-2026","09:31:55"\r\n'
    rest=$'   1.0000,   2.0000,   3.0000\r\n":DMM:FUNCTION DCV"\r\nReserved1\r\nReserved2\r\nReserved3\r\n'
    for count in 20000 2147483647; do
      { printf '%s%s,1\r\n%s' "$header" "$count" "$rest"
        awk 'BEGIN { for (k = 0; k < 20000; k++) printf "%9.4f\r\n", 1 + (k % 200) / 100 }'
      } >"$corpus/long-count-$count"
    done
    tr -d '\r' <"$corpus/long-count-20000" >"$corpus/long-line-feeds"
    options+=(-max_len=300000)
  fi
  if [[ -f "$top/fuzz/$name.dict" ]]; then options+=(-dict="$top/fuzz/$name.dict"); fi
  echo "== $target: $seconds s"
  "$dir/$target" "${options[@]}" "$corpus"
  echo "== $target: corpus $(ls "$corpus" | wc -l) inputs"
done
