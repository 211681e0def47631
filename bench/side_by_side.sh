#!/usr/bin/env bash
# This tree's count against another build of it (another commit's bench
# tree, built elsewhere), side by side in one run: what a change did to the
# long line and to start-up, each program with each digit counter.
#   bench/side_by_side.sh OTHER_BENCH_TREE [ROUNDS]
# e.g., for the code of before a change, in a copy of its tree:
#   git -C OLD archive HEAD | tar -x -C /tmp/old && (cd /tmp/old && cmake --preset bench &&
#     cmake --build --preset bench -j2) && bench/side_by_side.sh /tmp/old/build/bench
# Prints, for count and count_portable of each: the instructions of a
# 256-byte block beyond floor_read's and of start-up (callgrind, exact),
# and the median over alternating rounds of the wall-clock time on a
# 256 MiB line as a ratio to this tree's floor_read (with the load).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
other=$(realpath "$1")
rounds=${2:-15}
this=$root/build/bench
[ -x "$this/count" ] || (cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench -j2 >/dev/null)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

names=(this_count this_portable other_count other_portable)
this_count=$this/count this_portable=$this/bench/count_portable
other_count=$other/count other_portable=$other/bench/count_portable
floor_read=$this/bench/floor_read

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
instructions() {  # dir program
  (cd "$1" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$2" 2>&1 >/dev/null) |
    awk '/Collected/ { print $NF }'
}
input() {  # name bytes
  mkdir -p "$work/$1"
  "$this/bench/make_input" "$2" >"$work/$1/count.in"
  echo "$work/$1"
}
empty=$work/empty tiny=$work/tiny
mkdir -p "$empty" "$tiny"
: >"$empty/count.in"
printf '112233\r\n' >"$tiny/count.in"
mib=$(input mib $((1 << 20)))
blocks=$(((1 << 20) / 256))

echo "== instructions (callgrind): a 256-byte block beyond floor_read's, start-up on 8 bytes"
f_block=$(($(instructions "$mib" "$floor_read") - $(instructions "$empty" "$floor_read")))
for name in "${names[@]}"; do
  block=$(($(instructions "$mib" "${!name}") - $(instructions "$empty" "${!name}")))
  printf '  %-16s %8.1f a block %9d at start-up\n' "$name" \
    "$(awk -v i="$block" -v f="$f_block" -v b="$blocks" 'BEGIN { print (i - f) / b }')" \
    "$(instructions "$tiny" "${!name}")"
done

echo "== a 256 MiB line, wall clock: $rounds alternating rounds, ratio to floor_read"
echo "  load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
long=$(input long $((256 << 20)))
wall() {
  local start=$EPOCHREALTIME
  (cd "$long" && "$1" >/dev/null 2>&1) || true
  awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", e - s }'
}
: >"$work/rounds"
for ((i = 0; i < rounds; i++)); do
  row=$(wall "$floor_read")
  for name in "${names[@]}"; do row+=" $(wall "${!name}")"; done
  echo "$row" >>"$work/rounds"
done
for ((k = 0; k < ${#names[@]}; k++)); do
  printf '  %-16s %7.3f\n' "${names[k]}" "$(awk -v c=$((k + 2)) '{ print $c / $1 }' "$work/rounds" | median)"
done
echo "  floor_read: $(awk '{ print $1 }' "$work/rounds" | median) s (median); load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
