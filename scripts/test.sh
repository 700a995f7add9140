#!/usr/bin/env bash
# Runs every test: the sources against .clang-format, a normal build with
# warnings as errors, then the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"

# Every source as the tree's .clang-format lays it out.
(
  cd "$top"
  folders=()
  for folder in core text link acquire results graph publish platform run find supervise sim bench tests fuzz; do
    if [ -d "$folder" ]; then folders+=("$folder"); fi
  done
  find "${folders[@]}" \( -name '*.h' -o -name '*.cc' \) -print0 | xargs -0 clang-format --dry-run --Werror
)

jobs=$(nproc)
"$top/scripts/build.sh" "$top/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEVRAK_WERROR=ON
ctest --test-dir "$top/build/release" --output-on-failure -j "$jobs"

"$top/scripts/build.sh" "$top/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DMEVRAK_SANITIZE=ON -DMEVRAK_WERROR=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$top/build/sanitize" --output-on-failure -j "$jobs"
