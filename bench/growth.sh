#!/usr/bin/env bash
# How the cost of a run grows with the length of the line: whole-process
# time of count, of the bare read loop (floor_read) and of a plain Python
# census (count_peer.py), on lines of digits from 4 bytes to 256 MiB, two
# sizes an octave: the median wall-clock time of the runs, and their mean
# CPU time (user + system), which a busy machine disturbs far less. Writes
# the figures to bench/growth.tsv and draws them, log-log, into
# bench/growth.png (gnuplot).
# Usage: bench/growth.sh [--quick]   (--quick: up to 16 MiB, fewer runs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
largest=28 scale=1
if [ "${1:-}" = --quick ]; then largest=24 scale=3; fi

bash "$root/scripts/setup" bench

echo "building in $build (the bench preset: count as it ships, static)"
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench -j2 \
  --target count floor_read make_input >/dev/null)
# Debian's interpreter itself, not a wrapper in front of it.
python=$(/usr/bin/python3 -c 'import sys; print(sys.executable)')
peer="$python $root/bench/count_peer.py"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
table=$root/bench/growth.tsv
{
  echo "# bench/growth.sh, $(date -u +%Y-%m-%d), $(nproc) CPUs ($(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1)),"
  echo "# load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "# whole-process seconds (hyperfine): median wall time, then mean user + system time;"
  echo "# the three programs side by side at each size"
  printf '# bytes\twall: count\tfloor_read\tpython\tCPU: count\tfloor_read\tpython\n'
} >"$table.new"

# Two sizes an octave: 2^k and 1.5 * 2^k.
sizes=()
for ((k = 2; k <= largest; k++)); do
  sizes+=($((1 << k)))
  [ $k -eq $largest ] || sizes+=($((3 << (k - 1))))
done
for bytes in "${sizes[@]}"; do
  # Enough runs for a steady median where a run is short, a few where long.
  if [ "$bytes" -le $((1 << 20)) ]; then runs=30 warm=5
  elif [ "$bytes" -le $((32 << 20)) ]; then runs=10 warm=2
  else runs=3 warm=1; fi
  runs=$(((runs + scale - 1) / scale))
  dir=$work/$bytes
  mkdir -p "$dir"
  "$build/bench/make_input" "$bytes" >"$dir/count.in"
  # The peer must give count's answer.
  ours=$(cd "$dir" && "$build/count" && cat count.out && rm count.out)
  peers=$(cd "$dir" && $peer && cat count.out)
  [ "$ours" = "$peers" ] || { echo "growth: at $bytes bytes count says $ours, the peer $peers"; exit 1; }
  (cd "$dir" && hyperfine -N -w "$warm" -r "$runs" --style none --export-json "$work/hf.json" \
    "$build/count" "$build/bench/floor_read" "$peer" >/dev/null 2>&1)
  jq -r --arg b "$bytes" '[$b] + [.results[].median | tostring] + [.results[] | .user + .system | tostring] | @tsv' \
    "$work/hf.json" | tee -a "$table.new"
  rm -rf "$dir"
done
echo "# load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$table.new"
mv "$table.new" "$table"

gnuplot <<EOF
set terminal pngcairo size 900,600 font "DejaVu Sans,11"
set output "$root/bench/growth.png"
set title "A whole run against the length of the line (log-log)"
set logscale xy 2
set format y "%g"
set xlabel "length of the first line of count.in, bytes"
set ylabel "seconds a run"
set xtics ("4 B" 4, "64 B" 64, "1 KiB" 1024, "16 KiB" 16384, "256 KiB" 262144, \
  "4 MiB" 4194304, "64 MiB" 67108864, "256 MiB" 268435456)
set ytics ("0.1 ms" 1e-4, "1 ms" 1e-3, "10 ms" 1e-2, "0.1 s" 0.1, "1 s" 1, "10 s" 10, "100 s" 100)
set grid xtics ytics
set key top left
set style line 1 lc rgb "#1f77b4" lw 2 pt 9
set style line 2 lc rgb "#d62728" lw 2 pt 7
set style line 3 lc rgb "#2ca02c" lw 2 pt 5
plot "$table" using 1:7 with linespoints ls 1 title "Python peer (count\\\\_peer.py), CPU", \
     "$table" using 1:5 with linespoints ls 2 title "count, CPU", \
     "$table" using 1:6 with linespoints ls 3 title "floor\\\\_read (bare reads), CPU", \
     "$table" using 1:4 with lines ls 1 lw 1 dt 3 title "wall (median), each in its colour", \
     "$table" using 1:2 with lines ls 2 lw 1 dt 3 notitle, \
     "$table" using 1:3 with lines ls 3 lw 1 dt 3 notitle
EOF
echo "growth: $table, $root/bench/growth.png"
