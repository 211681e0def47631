#!/usr/bin/env bash
# Builds count as it ships and its floors (static), checks that count answers
# as the plain census does, then runs count and each floor alternately on
# the same inputs and prints medians and ratios for the four targets:
#   1. a 256 MiB line: count against the bare loop of the same reads, with each
#      digit counter this machine runs (on x86 with AVX2, count_portable
#      is count held to the portable counter)
#   2. start-up on an 8-byte count.in: instructions and whole-process time,
#      against the static C program that does the least a run must, with
#      glibc and with musl (count's C library), the same built as count is
#      (static-PIE with count's hardening), and against the same work in
#      raw system calls with no C library (x86-64 only); bench/startup.sh
#      says where the difference goes
#   3. memory: heap allocations and peak resident memory
#   4. scaling: time and instructions per byte from 1 KiB to 256 MiB
# and last the in-process scan under Google Benchmark. Each measure that
# has a goal gets a verdict against it, the bound read from bench/README.md's
# table Goals (bench/lib.sh). It stops, before measuring, if count answers
# otherwise than the plain census on one of its inputs (which hold every
# answer and error stop a benchmark can reach: bench/lib.sh), or a range
# failure reports another error address than the others. Its companion
# bench/targets.sh measures the long line on every processor we ship for
# (32-bit x86, aarch64, s390x, and this one with each counter), each
# against its own floors.
# Usage: bench/run.sh [--quick]   (--quick: fewer repetitions, for a try-out)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench"
pairs=15 rounds=5 startup_rounds=24 startup_runs=300
quick_min_time=""
if [ "${1:-}" = --quick ]; then pairs=3 rounds=2 startup_rounds=6 startup_runs=60 quick_min_time=0.1; fi

# --- goals, tools and build ------------------------------------------------
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
load_goals long_line startup_instructions startup_glibc startup_musl startup_pie startup_nolibc memory_short memory_long
bash "$root/scripts/setup" bench

echo "building in $build (the bench preset: count as it ships, static)"
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench -j2 >/dev/null)
count=$build/count
count_portable=$build/bench/count_portable
floor_read=$build/bench/floor_read
floor_census=$build/bench/floor_census
floor_start=$build/bench/floor_start
floor_start_musl=$build/bench/floor_start_musl
floor_start_pie=$build/bench/floor_start_pie
floor_nolibc=$build/bench/floor_nolibc
make_input=$build/bench/make_input
# The channel's block size, which the floors read in too.
block=$(block_size "$build")

# The digit counters this machine runs: count takes the AVX2 one where the
# CPU has AVX2, the portable one elsewhere; count_portable always takes the
# portable one, and must hold no other.
avx2_counter=add_by_32
if grep -q "$avx2_counter" <(nm -C "$count_portable"); then
  echo "count_portable holds the AVX2 digit counter" >&2
  exit 1
fi
if grep -q "$avx2_counter" <(nm -C "$count") && grep -qw avx2 /proc/cpuinfo; then
  counters=(count count_portable)
  count_counter="AVX2 counter"
else
  counters=(count)
  count_counter="portable counter"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- helpers ---------------------------------------------------------------

# One run of a program in a directory: prints "wall user+sys peak_kib".
run_once() {
  local dir=$1 program=$2 start end
  start=$EPOCHREALTIME
  (cd "$dir" && /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "$program" >/dev/null 2>&1) || true
  end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" '{ printf "%.6f %.2f %d\n", e - s, $1 + $2, $3 }' "$work/time.txt"
}

# Alternating runs of programs in one directory, `n` rounds: alternate
# TAG DIR N NAME...; each program's figures go to $work/TAG.NAME, one line
# ("wall user+sys peak_kib") per round. NAME is a variable holding its path.
alternate() {
  local tag=$1 dir=$2 n=$3 name
  shift 3
  for name in "$@"; do : >"$work/$tag.$name"; done
  for ((i = 0; i < n; i++)); do
    for name in "$@"; do run_once "$dir" "${!name}" >>"$work/$tag.$name"; done
  done
}
column_of() { awk -v c="$3" '{ print $c }' "$work/$1.$2"; }  # tag name column
# Median over the rounds of a/b: tag a b column.
pair_ratio() { paste <(column_of "$1" "$2" "$4") <(column_of "$1" "$3" "$4") | awk '{ print $1 / $2 }' | median; }

# --- the same answers as the plain census ----------------------------------
echo
echo "== answers: ${counters[*]} against the plain census (floor_census)"
answer_inputs "$make_input" "$block"
programs=()
for name in "${counters[@]}"; do programs+=("${!name}"); done
same_answers "" "$floor_census" "${programs[@]}"

# --- 1. a long line ----------------------------------------------------------
echo
echo "== 1. a 256 MiB line of digits: $pairs alternating rounds"
long=$(input_dir long "$make_input" $((256 << 20)))
alternate long "$long" "$pairs" "${counters[@]}" floor_read floor_census
t_count=$(column_of long count 1 | median)
t_read=$(column_of long floor_read 1 | median)
t_plain=$(column_of long floor_census 1 | median)
r_plain=$(pair_ratio long floor_census floor_read 1)
printf '  %-40s %9s %7s\n' "" "median s" "ratio"
printf '  %-40s %9.3f %7s\n' "floor_read (bare reads of $block bytes)" "$t_read" "1"
printf '  %-40s %9.3f %7.3f\n' "floor_census (plain scalar census)" "$t_plain" "$r_plain"
for name in "${counters[@]}"; do
  label="count ($count_counter)"
  [ "$name" = count ] || label="count_portable (portable counter)"
  r_wall=$(pair_ratio long "$name" floor_read 1)
  r_cpu=$(pair_ratio long "$name" floor_read 2)
  printf '  %-40s %9.3f %7.3f   %s\n' "$label" "$(column_of long "$name" 1 | median)" \
    "$r_wall" "$(verdict long_line "$r_wall")"
  printf '  %-40s %9s %7.3f\n' "  CPU time (user+sys)" "" "$r_cpu"
done
echo "  (wall clock unless said; each ratio is the median of the per-round ratios)"

# --- 2. start-up ------------------------------------------------------------
echo
echo "== 2. start-up on an 8-byte count.in (\"112233\" CR LF)"
tiny=$(input_dir tiny printf '112233\r\n')
# The floors this build has: static on glibc, on musl (count's C library)
# and with no C library at all (raw system calls, x86-64 only), and on musl
# built as count is, static-PIE with count's hardening.
floors=(floor_start)
[ -x "$floor_start_musl" ] && floors+=(floor_start_musl)
[ -x "$floor_start_pie" ] && floors+=(floor_start_pie)
[ -x "$floor_nolibc" ] && floors+=(floor_nolibc)
floor_label() {
  case $1 in
    floor_start) echo "floor_start, glibc" ;;
    floor_start_musl) echo "floor_start, musl" ;;
    floor_start_pie) echo "floor_start, musl, built as count" ;;
    floor_nolibc) echo "no C library (raw system calls)" ;;
  esac
}
goal_of_floor() {
  case $1 in
    floor_start) echo startup_glibc ;;
    floor_start_musl) echo startup_musl ;;
    floor_start_pie) echo startup_pie ;;
    floor_nolibc) echo startup_nolibc ;;
  esac
}
i_count=$(instructions "$tiny" "$count")
paths=("$count")
for floor in "${floors[@]}"; do paths+=("${!floor}"); done
# More rounds than elsewhere: count and the floors lie within a few percent
# of each other, and a round's ratio moves by more than that.
read -r -a timed < <(rounds=$startup_rounds hyperfine_set "$tiny" "$startup_runs" "${paths[@]}")
n=${#floors[@]}
# The middle half of the per-round ratios of count to the floor in place f.
middle_half() {
  awk -v c="$((n + 2 + $1))" '{ print $c }' "$work/hf.rounds" | sort -g |
    awk '{ v[NR] = $1 } END { printf "%.3f-%.3f", v[int(NR / 4) + 1], v[int(3 * NR / 4)] }'
}
printf '  %-34s %13s %13s %9s %13s\n' "" "instructions" "median ms" "ms ratio" "middle half"
printf '  %-34s %13s %13.3f %9s   instructions: %s\n' "count (shipped)" "$i_count" \
  "$(awk -v t="${timed[0]}" 'BEGIN { print t * 1000 }')" "" "$(verdict startup_instructions "$i_count")"
for ((f = 0; f < n; f++)); do
  floor=${floors[f]}
  i_floor=$(instructions "$tiny" "${!floor}")
  r_time=${timed[n + 1 + f]}
  goal="   count's time: $(verdict "$(goal_of_floor "$floor")" "$r_time")"
  printf '  %-34s %13s %13.3f %9.3f %13s%s\n' "$(floor_label "$floor")" "$i_floor" \
    "$(awk -v t="${timed[f + 1]}" 'BEGIN { print t * 1000 }')" "$r_time" "($(middle_half "$f"))" "$goal"
  printf '  %-34s %13s\n' "  count's instructions as a ratio" "$(ratio "$i_count" "$i_floor")"
done
echo "  (user-mode instructions by callgrind; whole-process time by hyperfine, $(wc -l <"$work/hf.rounds") rounds of"
echo "   $startup_runs runs of each program in turn, each round starting with the next; ms ratio:"
echo "   the median of the per-round ratios of count's time to the floor's, and their middle half)"

# --- 3. memory ----------------------------------------------------------------
echo
echo "== 3. memory"
# Nothing is allocated: a static link holds an allocator only if something
# calls one, and valgrind cannot see the allocator of a static program
# anyway (tests/valgrind checks the same, and runs memcheck).
allocator=$(nm "$count" | grep -cE ' [TtWw] (malloc|calloc|realloc|free|__libc_malloc[_a-z]*|_Zn[wa][A-Za-z0-9_]*)$' || true)
echo "  shipped count (static, musl): allocator functions linked: $allocator"
alternate tiny "$tiny" "$rounds" count floor_start
m_count=$(column_of tiny count 3 | median)
m_floor=$(column_of tiny floor_start 3 | median)
r_rss=$(ratio "$m_count" "$m_floor")
m_long=$(column_of long count 3 | median)
m_long_floor=$(column_of long floor_read 3 | median)
r_long=$(ratio "$m_long" "$m_long_floor")
printf '  peak resident KiB, 8-byte input:  count %6s  floor_start %6s  ratio %s   %s\n' \
  "$m_count" "$m_floor" "$r_rss" "$(verdict memory_short "$r_rss")"
printf '  peak resident KiB, 256 MiB line:  count %6s  floor_read  %6s  ratio %s   %s\n' \
  "$m_long" "$m_long_floor" "$r_long" "$(verdict memory_long "$r_long")"

# --- 4. scaling -----------------------------------------------------------------
echo
echo "== 4. scaling: cost per byte of the line, start-up taken off"
empty=$(input_dir empty printf '')
read -r e_count e_read _ < <(hyperfine_set "$empty" "$startup_runs" "$count" "$floor_read")
ei_count=$(instructions "$empty" "$count")
ei_read=$(instructions "$empty" "$floor_read")
printf '  %-8s %14s %14s %7s %12s %12s %10s\n' "line" "count ns/B" "floor ns/B" "ratio" \
  "count ins/B" "floor ins/B" "count KiB"
scale_row() {  # label bytes dir t_count t_read
  local label=$1 bytes=$2 dir=$3 i_c i_r rss
  i_c=$(instructions "$dir" "$count")
  i_r=$(instructions "$dir" "$floor_read")
  rss=$(run_once "$dir" "$count" | awk '{ print $3 }')
  awk -v l="$label" -v n="$bytes" -v tc="${4:-}" -v tr="${5:-}" -v ec="$e_count" -v er="$e_read" \
    -v ic="$i_c" -v ir="$i_r" -v eic="$ei_count" -v eir="$ei_read" -v m="$rss" 'BEGIN {
      if (tc == "") w = sprintf("%14s %14s %7s", "-", "-", "-")
      else {
        c = (tc - ec) / n * 1e9; r = (tr - er) / n * 1e9
        w = sprintf("%14.3f %14.3f %7.3f", c, r, c / r)
      }
      printf "  %-8s %s %12.2f %12.2f %10d\n", l, w, (ic - eic) / n, (ir - eir) / n, m }'
}
scale_row "1 KiB" 1024 "$(input_dir s1k "$make_input" 1024)"
dir=$(input_dir s1m "$make_input" $((1 << 20)))
read -r s_count s_read _ < <(hyperfine_set "$dir" "$startup_runs" "$count" "$floor_read")
scale_row "1 MiB" $((1 << 20)) "$dir" "$s_count" "$s_read"
mid=$(input_dir s64m "$make_input" $((64 << 20)))
alternate mid "$mid" "$pairs" count floor_read
scale_row "64 MiB" $((64 << 20)) "$mid" "$(column_of mid count 1 | median)" "$(column_of mid floor_read 1 | median)"
scale_row "256 MiB" $((256 << 20)) "$long" "$t_count" "$t_read"
echo "  (ns/B: (median time - median time on an empty count.in) / bytes, hyperfine at 1 MiB;"
echo "   at 1 KiB that difference is a few microseconds, far inside the noise of a process"
echo "   start, so the instruction counts, which do not vary, and the in-process figures"
echo "   below carry that row)"
rm -rf "$work/long" "$work/s64m"

# --- the in-process scan ------------------------------------------------------------
echo
echo "== in process (Google Benchmark, in-memory OS layer, no system calls)"
"$build/bench/census_bench" --benchmark_format=json ${quick_min_time:+--benchmark_min_time=$quick_min_time} \
  2>/dev/null >"$work/gbench.json"
jq -r '
  [.benchmarks[] | {name: (.name | split("/")[0:2] | join("/")), gbs: (.bytes_per_second / 1e9), ns: .cpu_time, unit: .time_unit}] as $b
  | ($b | map(select(.name | test("^(Census|ReadsOnly|ByteByByte|MemoryPass)/")))
        | group_by(.name | split("/")[1] | tonumber)
        | map({size: (.[0].name | split("/")[1] | tonumber),
               of: (map({key: (.name | split("/")[0]), value: .gbs}) | from_entries)})) as $rows
  | "  GB/s (CPU time)   census  byte-by-byte  reads only  memory pass   census ns/B beyond reads",
    ($rows[] | "  \(.size / 1024 | tostring + " KiB" | .[0:16] | . + " " * (16 - length))"
       + " \(.of.Census * 100 | round / 100 | tostring | " " * (8 - length) + .)"
       + " \(.of.ByteByByte * 100 | round / 100 | tostring | " " * (13 - length) + .)"
       + " \(.of.ReadsOnly * 100 | round / 100 | tostring | " " * (11 - length) + .)"
       + " \(.of.MemoryPass * 100 | round / 100 | tostring | " " * (12 - length) + .)"
       + " \((1 / .of.Census - 1 / .of.ReadsOnly) * 1000 | round / 1000 | tostring | " " * (26 - length) + .)"),
    "  census ns/B with the fixed cost of a run (LineEndsAt/0: start-up, one read, exit) taken off:",
    ($b | (map(select(.name == "LineEndsAt/0"))[0].ns) as $fixed
        | map(select(.name | startswith("Census/")))[]
        | "    \(.name | split("/")[1] | tonumber / 1024 | tostring + " KiB" | " " * (12 - length) + .)"
          + "  \((.ns * (if .unit == "us" then 1000 else 1 end) - $fixed) / (.name | split("/")[1] | tonumber) * 1000 | round / 1000)"),
    "  a line ending after N digits, in a file that goes on (one run: start-up, census, exit):",
    ($b | map(select(.name | startswith("LineEndsAt/")))[]
        | "    N = \(.name | split("/")[1] | " " * (5 - length) + .)  \(.ns | round) \(.unit) a run")
' "$work/gbench.json"
