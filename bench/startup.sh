#!/usr/bin/env bash
# Where a short run's time goes. count's start-up on an 8-byte count.in
# beside floor_start built as count is (floor_start_pie: static-PIE on musl,
# count's hardening, its relocated data protected), that floor with each
# part of count's own work added (start_parts.c: the two signals ignored,
# the standard streams checked, each file's type asked and its lock taken),
# and the floors of bench/run.sh; for each, the whole-process time against
# floor_start_pie (rounds of every program in turn, as run.sh's), the page
# faults, the system calls and the user-mode instructions of a run; last,
# what one CPUID costs on this machine (x86).
# Usage: bench/startup.sh [--quick]   (--quick: fewer rounds, for a try-out)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
rounds=24 runs=300
if [ "${1:-}" = --quick ]; then rounds=6 runs=60; fi

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bash "$root/scripts/setup" bench
command -v strace >/dev/null || { echo "startup.sh needs strace (Debian's strace)" >&2; exit 1; }

echo "building in $build (the bench preset: count as it ships)"
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench -j2 >/dev/null)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tiny=$(input_dir tiny printf '112233\r\n')

# The base first: hyperfine_set gives the ratios of the first to the others.
names=(floor_start_pie start_with_signals start_with_handles start_with_locks start_with_all
       count count_portable floor_start_musl floor_nolibc)
present=() paths=()
for name in "${names[@]}"; do
  path=$build/bench/$name
  [ "$name" != count ] || path=$build/count
  if [ -x "$path" ]; then
    present+=("$name")
    paths+=("$path")
  fi
done
[ "${present[0]}" = floor_start_pie ] ||
  { echo "no floor_start_pie: the bench tree builds it only where count is static-PIE on musl with RELRO" >&2; exit 1; }

# The minor page faults of one run, the median of 21.
faults() {
  for _ in $(seq 21); do
    (cd "$tiny" && /usr/bin/time -f %R -o "$work/faults" "$1" >/dev/null 2>&1) || true
    cat "$work/faults"
  done | median
}
# The system calls of one run, execve and the exit included.
system_calls() {
  (cd "$tiny" && strace -f -qq -o "$work/calls" "$1" >/dev/null 2>&1) || true
  grep -vc '^[0-9]* *+++ ' "$work/calls"
}

echo
echo "== start-up on an 8-byte count.in (\"112233\" CR LF), against floor_start_pie"
read -r -a timed < <(hyperfine_set "$tiny" "$runs" "${paths[@]}")
n=${#present[@]}
printf '  %-20s %10s %9s %13s %13s %13s\n' "" "median us" "ratio" "page faults" "system calls" "instructions"
for ((p = 0; p < n; p++)); do
  if [ "$p" -eq 0 ]; then r=1; else r=$(awk -v x="${timed[n + p - 1]}" 'BEGIN { printf "%.3f", 1 / x }'); fi
  printf '  %-20s %10.1f %9s %13s %13s %13s\n' "${present[p]}" \
    "$(awk -v t="${timed[p]}" 'BEGIN { print t * 1e6 }')" "$r" "$(faults "${paths[p]}")" \
    "$(system_calls "${paths[p]}")" "$(instructions "$tiny" "${paths[p]}")"
done
echo "  (ratio: the median of the per-round ratios of each program's time to floor_start_pie's;"
echo "   $(wc -l <"$work/hf.rounds") rounds of $runs runs of each program in turn, each round starting with the next)"

if [ -x "$build/bench/cpuid_cost" ]; then
  echo
  echo "== what the processor's answers cost here (bench/cpuid_cost.c)"
  "$build/bench/cpuid_cost" | sed 's/^/  /'
fi
