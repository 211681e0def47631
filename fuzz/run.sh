#!/usr/bin/env bash
# Fuzzes the census for as long as one likes (add -jobs=2 -workers=2 for both cores).
#   fuzz/run.sh [SECONDS] [LIBFUZZER_OPTION...]   (SECONDS 0 or absent: until Ctrl+C)
# Builds the clang tree build/libfuzzer when needed. New inputs collect in
# build/libfuzzer/fuzz/found; a failure is written as build/libfuzzer/fuzz/crash-*,
# with the difference printed. Copy a crash into fuzz/corpus/ under a name
# that says what it shows, so that every build replays it from then on.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-0}
shift || true
tree="$root/build/libfuzzer"
cmake -S "$root" -B "$tree" -DCMAKE_CXX_COMPILER=clang++ -DCOUNT_FUZZ=ON -DCOUNT_WERROR=ON >/dev/null
cmake --build "$tree" -j2 --target census_fuzz
mkdir -p "$tree/fuzz/found"
# The longest input, as ctest's fuzz run makes them.
max_len=$(sed -n 's/^set(fuzz_max_len \([0-9]*\))$/\1/p' "$root/fuzz/CMakeLists.txt")
exec "$tree/fuzz/census_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
  -dict="$root/fuzz/census.dict" -print_final_stats=1 -artifact_prefix="$tree/fuzz/" \
  "$@" "$tree/fuzz/found" "$root/fuzz/corpus"
