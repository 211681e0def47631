#!/usr/bin/env bash
# What each hardening option costs count (CMakeLists.txt, COUNT_HARDENING),
# measured alone against the build without any and side by side in one run,
# then the set chosen: the figures of bench/README.md, "Hardening, option
# by option", which doc/DEVELOPING.md's table "Hardening" draws on.
# count is on musl (cmake/musl.cmake), which has no checked C functions, so
# fortify is not among the options; "glibc" is the program of before for
# comparison, static on glibc with glibc's chosen set (-DCOUNT_MUSL=OFF).
#   code:       bytes of .text, the checked C functions linked (what
#               _FORTIFY_SOURCE changed)
#   start-up:   user-mode instructions (callgrind) and whole-process time
#               (hyperfine) on an 8-byte count.in, against floor_start on
#               musl, and on glibc, and the floor with no C library
#   long line:  instructions a 256-byte block costs beyond floor_read's
#               (callgrind, 1 MiB line), and wall-clock time on a 256 MiB
#               line against floor_read, for both digit counters
#   memory:     peak resident KiB on the 8-byte count.in
#   checksec:   what Debian's checksec reports
# Usage: bench/hardening.sh [--quick]   (--quick: fewer rounds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=$root/build/hardening
rounds=7 startup_runs=200
if [ "${1:-}" = --quick ]; then rounds=2 startup_runs=40; fi

# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
bash "$root/scripts/setup" bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each option alone, none at all, the set CMakeLists.txt chooses, and the
# glibc program with its own chosen set.
variants=(none pie relro_now ssp clash cet chosen glibc)
echo "building in $base/VARIANT (the bench preset: count as it ships, static, but for its hardening)"
for v in "${variants[@]}"; do
  set_option=(-DCOUNT_MUSL=ON -DCOUNT_HARDENING="$v")
  [ "$v" != none ] || set_option=(-DCOUNT_MUSL=ON -DCOUNT_HARDENING=)
  [ "$v" != chosen ] || set_option=(-DCOUNT_MUSL=ON -UCOUNT_HARDENING)
  [ "$v" != glibc ] || set_option=(-DCOUNT_MUSL=OFF -UCOUNT_HARDENING)
  (cd "$root" && cmake --preset bench -B "$base/$v" "${set_option[@]}") >"$work/configure.log" ||
    { cat "$work/configure.log"; exit 1; }
  [ "$v" != chosen ] && [ "$v" != glibc ] ||
    sed -n "s/^-- Hardening: /the set chosen ($v): /p" "$work/configure.log"
  targets=(count count_portable)
  [ "$v" != none ] || targets+=(floor_read floor_start floor_start_musl floor_nolibc make_input)
  cmake --build "$base/$v" -j2 --target "${targets[@]}" >/dev/null
done
floors=$base/none/bench
text_bytes() { size -A "$1" | awk '$1 == ".text" { print $2 }'; }
tiny=$(input_dir tiny printf '112233\r\n')
empty=$(input_dir empty printf '')
mib=$(input_dir mib "$floors/make_input" $((1 << 20)))
blocks=$(((1 << 20) / $(block_size "$base/none")))

# --- code and instructions --------------------------------------------------
echo
echo "== code, start-up instructions, instructions a block (callgrind), memory"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
i_floor=$(instructions "$tiny" "$floors/floor_start_musl")
r_floor=$(($(instructions "$mib" "$floors/floor_read") - $(instructions "$empty" "$floors/floor_read")))
printf '%-10s %8s %9s %6s %9s %9s %7s\n' variant ".text B" \
  "start ins" "ratio" "AVX2 ins" "SSE2 ins" "KiB"
for v in "${variants[@]}"; do
  count=$base/$v/count portable=$base/$v/bench/count_portable
  i_start=$(instructions "$tiny" "$count")
  per_block() {  # program: instructions a block beyond floor_read's
    local i=$(($(instructions "$mib" "$1") - $(instructions "$empty" "$1")))
    awk -v i="$i" -v f="$r_floor" -v b="$blocks" 'BEGIN { printf "%.1f", (i - f) / b }'
  }
  rss=$( (cd "$tiny" && for _ in 1 2 3 4 5; do
    /usr/bin/time -f '%M' "$count" 2>&1 >/dev/null; done) | median)
  printf '%-10s %8s %9s %6.3f %9s %9s %7s\n' "$v" "$(text_bytes "$count")" "$i_start" \
    "$(awk -v a="$i_start" -v b="$i_floor" 'BEGIN { print a / b }')" "$(per_block "$count")" \
    "$(per_block "$portable")" "$rss"
done
for floor in floor_start_musl floor_start floor_nolibc; do
  rss_floor=$( (cd "$tiny" && for _ in 1 2 3 4 5; do
    /usr/bin/time -f '%M' "$floors/$floor" 2>&1 >/dev/null; done) | median)
  echo "$floor: $(instructions "$tiny" "$floors/$floor") instructions, $rss_floor KiB"
done
echo "a block of floor_read: $((r_floor / blocks)) instructions"
echo "(ratio: start-up instructions against floor_start_musl; KiB: median peak resident of 5"
echo " runs, which moves with the page cache more than with the program)"

echo
echo "== checksec"
for v in "${variants[@]}"; do
  printf '%-10s ' "$v"
  checksec --format=csv --file="$base/$v/count" | cut -d, -f1-8
done
echo "(relro, canary, nx, pie, rpath, runpath, symbols, fortify; canary: the C library's own"
echo " __stack_chk_fail is linked in either way, so it says nothing of our code)"
for v in "${variants[@]}"; do
  echo "$v: checked C functions linked: $(nm "$base/$v/count" | awk '$3 ~ /_chk$/ && $2 ~ /[Tt]/ { print $3 }' | tr '\n' ' ')"
done

# --- wall clock -----------------------------------------------------------------
echo
# Many short rounds, so that a change in the machine's load falls on all the
# programs alike.
startup_rounds=$((rounds * 5)) startup_runs=$((startup_runs / 5))
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== start-up, whole process (hyperfine, $startup_rounds rounds of $startup_runs runs; ratio to floor_nolibc)"
commands=("$floors/floor_nolibc")
names=(floor_start_musl floor_start "${variants[@]}")
commands+=("$floors/floor_start_musl" "$floors/floor_start")
for v in "${variants[@]}"; do commands+=("$base/$v/count"); done
: >"$work/hf.rounds"
for ((i = 0; i < startup_rounds; i++)); do
  (cd "$tiny" && hyperfine -N -w 20 -r "$startup_runs" --style none --export-json "$work/hf.json" \
    "${commands[@]}" >/dev/null 2>&1)
  jq -r '[.results[].median] | (.[0]) as $f | map(. / $f) | @tsv' "$work/hf.json" >>"$work/hf.rounds"
done
for ((k = 0; k < ${#names[@]}; k++)); do
  printf '%-16s %6.3f\n' "${names[k]}" "$(awk -v c=$((k + 2)) '{ print $c }' "$work/hf.rounds" | median)"
done

echo
echo "== a 256 MiB line, wall clock ($rounds alternating rounds; ratio to floor_read, median of the rounds')"
long=$(input_dir long "$floors/make_input" $((256 << 20)))
wall() {  # program
  local start=$EPOCHREALTIME
  (cd "$long" && "$1" >/dev/null 2>&1) || true
  awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", e - s }'
}
: >"$work/long.rounds"
for ((i = 0; i < rounds; i++)); do
  row=$(wall "$floors/floor_read")
  for v in "${variants[@]}"; do
    row+=" $(wall "$base/$v/count") $(wall "$base/$v/bench/count_portable")"
  done
  echo "$row" >>"$work/long.rounds"
done
printf '%-10s %7s %7s\n' variant AVX2 SSE2
for ((k = 0; k < ${#variants[@]}; k++)); do
  printf '%-10s %7.3f %7.3f\n' "${variants[k]}" \
    "$(awk -v c=$((2 * k + 2)) '{ print $c / $1 }' "$work/long.rounds" | median)" \
    "$(awk -v c=$((2 * k + 3)) '{ print $c / $1 }' "$work/long.rounds" | median)"
done
echo "floor_read: $(awk '{ print $1 }' "$work/long.rounds" | median) s (median); load: $(cut -d' ' -f1-3 /proc/loadavg)"
