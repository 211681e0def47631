#!/usr/bin/env bash
# The long line on every processor count ships for, each against its own
# floors: the bare reads (floor_read) and the plain census (floor_census),
# built for the same processor and run the same way. bench/run.sh measures
# this machine (x86-64) in depth; this one sets the targets side by side:
#   x86-64     natively: count (AVX2 where the CPU has it), count_portable
#              (SSE2), count_scalar (the counter for processors without
#              vectors)
#   i686       a Linux build with -m32 -msse2, as the 32-bit Windows build
#              is compiled (its census is the same code), under QEMU's
#              i386 emulator; and for the record the same without -msse2,
#              the plain i686 baseline, where the portable counter's vectors
#              are emulated a byte at a time
#   aarch64    under qemu-aarch64-static: count (NEON), count_scalar
#   s390x      under qemu-s390x-static: count (the scalar counter) and
#              count_portable (vectors emulated, as the build had them)
# For each program: instructions a 256-byte block, exact (callgrind
# natively; under QEMU one line of its execution log per instruction, with
# one instruction per translation block and no chaining, so that every one
# is logged; the x86-64 row checks that against callgrind), as the
# difference between a line of 512 blocks and one of 256; and the time of a
# 16 MiB line (64 MiB natively), in rounds that alternate the programs. An emulator's time is
# no processor's time: only its ratios to the floors in the same emulator
# mean something. The summary gives each program that the shipped count is
# on its target (each counter it takes there) a verdict against the goals
# target_instructions and target_time of bench/README.md's table Goals
# (bench/lib.sh). Before measuring a target it stops if one of its
# programs answers otherwise than the plain census, on run.sh's inputs
# (every answer and error stop a benchmark can reach) and the long line, or
# reports a bad byte at two error addresses.
# Usage: bench/targets.sh [--quick]   (--quick: 3 rounds instead of 9)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=9
[ "${1:-}" != --quick ] || rounds=3
line_mib=16 native_mib=64

# --- goals and tools -----------------------------------------------------------
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
load_goals target_instructions target_time
# The cross compilers and musl, the -m32 build's multilib and QEMU besides
# the benchmarks' tools (scripts/setup says which each is for).
bash "$root/scripts/setup" bench bench-targets
# QEMU 10 for i386 where scripts/setup windows put it (Wine's tests use it),
# else Debian's own.
qemu_i386=/usr/local/libexec/count/qemu-i386
[ -x "$qemu_i386" ] || qemu_i386=$(command -v qemu-i386-static)

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "building in $root/build/bench*"
build() {  # tree [cmake options...]
  local tree=$root/build/$1
  shift
  (cd "$root" && cmake --preset bench -B "$tree" "$@" >/dev/null)
  cmake --build "$tree" -j2 --target count count_portable count_scalar floor_read floor_census >/dev/null
}
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench -j2 --target count count_portable \
  count_scalar floor_read floor_census make_input >/dev/null)
# The stand-in measures the Windows build's census, not a C library: it
# keeps the host's glibc (-m32), as Debian has no musl for i386 beside it.
build bench-i686 --toolchain "$root/bench/linux-i686.cmake" -DCOUNT_I686_FLAGS=-msse2 -DCOUNT_MUSL=OFF
build bench-i686-no-sse2 --toolchain "$root/bench/linux-i686.cmake" -DCOUNT_I686_FLAGS= -DCOUNT_MUSL=OFF
build bench-aarch64 --toolchain "$root/cmake/linux-aarch64.cmake"
build bench-s390x --toolchain "$root/cmake/linux-s390x.cmake"
block=$(block_size "$root/build/bench")
make_input=$root/build/bench/bench/make_input

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
small=$(input_dir small "$make_input" $((256 * block)))
large=$(input_dir large "$make_input" $((512 * block)))
emulated_long=$(input_dir long "$make_input" $((line_mib << 20)))
native_long=$(input_dir native_long "$make_input" $((native_mib << 20)))
answer_inputs "$make_input" "$block"

# Instructions of one run in a directory: run_instructions DIR EMULATOR...
# PROGRAM (no emulator: callgrind, natively).
run_instructions() {
  local dir=$1
  shift
  if [ $# -eq 1 ]; then
    instructions "$dir" "$1"
    return
  fi
  # QEMU 8.1 renamed -singlestep; both mean one instruction per block.
  local one=-one-insn-per-tb
  "$1" -h | grep -q -- "$one" || one=-singlestep
  (cd "$dir" && "$1" "$one" -d exec,nochain -D /dev/stdout "${@:2}" 2>/dev/null) | grep -c '^Trace' || true
}
# Instructions a block: the difference between the two lines, per block.
per_block() {  # EMULATOR... PROGRAM
  local a b
  a=$(run_instructions "$small" "$@")
  b=$(run_instructions "$large" "$@")
  awk -v a="$a" -v b="$b" 'BEGIN { printf "%.1f", (b - a) / 256 }'
}

# Alternating rounds of the long line: each program once a round, in turn;
# its times go to $work/times.N (N its place in the list).
alternate() {  # EMULATOR_WORDS PROGRAM...
  local emulator=$1 i n start
  shift
  for ((n = 0; n < $#; n++)); do : >"$work/times.$n"; done
  for ((i = 0; i < rounds; i++)); do
    n=0
    for program in "$@"; do
      start=$EPOCHREALTIME
      # shellcheck disable=SC2086  # the emulator's words
      (cd "$long" && $emulator "$program" >/dev/null 2>&1) || true
      awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", e - s }' >>"$work/times.$n"
      n=$((n + 1))
    done
  done
}
ratio_of() { paste "$work/times.$1" "$work/times.$2" | awk '{ print $1 / $2 }' | median; }

# One target: a short name, a title, the emulator (a string, empty
# natively), the tree, then LABEL=PROGRAM pairs besides the floors;
# LABEL=PROGRAM=ships where the program is what the shipped count runs on
# that target (with one of the counters it takes there), which the goals
# hold; the others are for the record.
summary=()
target() {
  local name=$1 title=$2 emulator=$3 tree=$root/build/$4
  shift 4
  local labels=() programs=() ships=() pair rest
  for pair in "floor_read (bare reads)=bench/floor_read" "floor_census (plain census)=bench/floor_census" "$@"; do
    labels+=("${pair%%=*}")
    rest=${pair#*=}
    programs+=("$tree/${rest%=ships}")
    if [ "$rest" != "${rest%=ships}" ]; then ships+=(yes); else ships+=(no); fi
  done
  echo
  echo "== $title"
  answer_extra=("$long")
  same_answers "$emulator" "${programs[@]:1}"  # floor_read writes no count.out
  alternate "$emulator" "${programs[@]}"
  local i ins=() read_ins census_ins
  # shellcheck disable=SC2086  # the emulator's words
  for i in "${!programs[@]}"; do ins+=("$(per_block $emulator "${programs[$i]}")"); done
  read_ins=${ins[0]} census_ins=${ins[1]}
  printf '  %-40s %10s %9s %9s %10s %9s %9s\n' "" "ins/block" "/census" "beyond" "median s" "/census" "/reads"
  for i in "${!programs[@]}"; do
    awk -v l="${labels[$i]}" -v n="${ins[$i]}" -v r="$read_ins" -v c="$census_ins" -v t="$(median <"$work/times.$i")" \
      -v tc="$(ratio_of "$i" 1)" -v tr="$(ratio_of "$i" 0)" -v first="$i" 'BEGIN {
        if (first == 0) printf "  %-40s %10.1f %9s %9s %10.3f %9s %9s\n", l, n, "", "", t, "", "1"
        else printf "  %-40s %10.1f %9.3f %9.3f %10.3f %9.3f %9.3f\n", l, n, n / c, (n - r) / (c - r), t, tc, tr }'
  done
  local r_ins r_time held
  for ((i = 2; i < ${#programs[@]}; i++)); do
    r_ins=$(awk -v n="${ins[$i]}" -v c="$census_ins" 'BEGIN { printf "%.6f", n / c }')
    r_time=$(ratio_of "$i" 1)
    held="for the record"
    [ "${ships[$i]}" = no ] ||
      held="instructions: $(verdict target_instructions "$r_ins"); time: $(verdict target_time "$r_time")"
    summary+=("$(printf '  %-20s %-40s %7.3f %7.3f  %s' "$name" "${labels[$i]}" "$r_ins" "$r_time" "$held")")
  done
}

line="$line_mib MiB line, $rounds alternating rounds"
long=$native_long
note="  (ins/block: instructions a block; /census: that over floor_census's; beyond: the same less the"
note+=$'\n'"   bare reads' on both sides; median s: of the rounds; /census, /reads: medians of the per-round ratios)"

avx2=SSE2
grep -qw avx2 /proc/cpuinfo && avx2=AVX2
target x86-64 "x86-64, natively (${line/$line_mib/$native_mib})" "" bench \
  "count ($avx2 counter)=count=ships" "count_portable (SSE2 counter)=bench/count_portable=ships" \
  "count_scalar (scalar counter)=bench/count_scalar"
echo "$note"
# The method of the emulated rows, checked where both can run: count under
# qemu-x86_64-static on a CPU with AVX2, as callgrind saw it natively.
if [ "$avx2" = AVX2 ]; then
  echo "  count, one line of QEMU's log per instruction: $(per_block qemu-x86_64-static -cpu max "$root/build/bench/count")" \
    "ins/block (callgrind above)"
fi

long=$emulated_long
i686_emulator="$qemu_i386"
target i686 "i686 stand-in, -m32 -msse2 as the Windows build, $($qemu_i386 --version | head -1 | cut -d' ' -f1-3) ($line)" \
  "$i686_emulator" bench-i686 \
  "count (AVX2 counter: QEMU's CPU has it)=count=ships" "count_portable (SSE2 counter)=bench/count_portable=ships" \
  "count_scalar (scalar counter)=bench/count_scalar"
target i686-no-sse2 "i686 stand-in without SSE2, for the record ($line)" "$i686_emulator" bench-i686-no-sse2 \
  "count_portable (vectors emulated)=bench/count_portable" "count_scalar (scalar counter)=bench/count_scalar"
target aarch64 "aarch64, qemu-aarch64-static ($line)" qemu-aarch64-static bench-aarch64 \
  "count (portable counter, NEON)=count=ships" "count_scalar (scalar counter)=bench/count_scalar"
target s390x "s390x, qemu-s390x-static ($line)" qemu-s390x-static bench-s390x \
  "count (scalar counter)=count=ships" "count_portable (vectors emulated)=bench/count_portable"

echo
echo "== summary: each program's long line against the plain census of its target, and the goals"
printf '  %-20s %-40s %7s %7s\n' "target" "program" "ins" "time"
echo "  (ins: instructions a block over floor_census's; time: the median of the per-round ratios to it)"
printf '%s\n' "${summary[@]}"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
