#!/usr/bin/env python3
"""What a return across the read's system call costs, on x86-64 Linux:
  taskset -c CPU bench/read_return.py [--rounds N] [--mib M] [--tree TREE]
Builds bench/read_return.c three ways (static, -O2; see there), reading in
the channel's blocks as the bench tree TREE (build/bench by default,
`cmake --preset bench`) has their size, and runs
them on one long line of digits, each once a round in a shuffled order;
prints each one's median wall time and the median of its per-round ratios
to the C library's read(), with a 95% bootstrap range. Pin it to one CPU:
the three differ by a few percent.
"""
import argparse
import os
import platform
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from side_by_side import block_size  # noqa: E402

WAYS = {"in line": 1, "one return": 2, "libc read()": 3}


def wall(program, directory):
    start = time.perf_counter()
    status = subprocess.run([program], cwd=directory, check=False).returncode
    if status != 0:
        sys.exit(f"{program} exited with {status}")
    return time.perf_counter() - start


def bootstrap(ratios, rounds=2000):
    medians = sorted(statistics.median(random.choices(ratios, k=len(ratios))) for _ in range(rounds))
    return medians[rounds // 40], medians[rounds - rounds // 40 - 1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=100)
    parser.add_argument("--mib", type=int, default=64)
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--tree", default=os.path.join(here, "..", "build", "bench"))
    args = parser.parse_args()
    if platform.system() != "Linux" or platform.machine() != "x86_64":
        sys.exit("read_return.py: x86-64 Linux only, where count's read is its system call in line")
    source = os.path.join(here, "read_return.c")
    block = block_size(args.tree)
    with tempfile.TemporaryDirectory() as work:
        programs = {}
        for name, way in WAYS.items():
            programs[name] = os.path.join(work, f"read_{way}")
            subprocess.run(["cc", "-O2", "-static", f"-DREAD_WAY={way}", f"-DBLOCK_SIZE={block}", source, "-o", programs[name]], check=True)
        with open(os.path.join(work, "count.in"), "wb") as line:
            line.write(b"0123456789" * (args.mib * 1024 * 1024 // 10))
        times = {name: [] for name in WAYS}
        for _ in range(args.rounds):
            order = list(WAYS)
            random.shuffle(order)
            for name in order:
                times[name].append(wall(programs[name], work))
        base = times["libc read()"]
        print(f"{args.rounds} rounds on a {args.mib} MiB line; load average {os.getloadavg()[0]:.2f}")
        print(f"{'read':<12} {'median s':>9}  against libc read() (95% range)")
        for name in WAYS:
            ratios = [t / b for t, b in zip(times[name], base)]
            low, high = bootstrap(ratios)
            print(f"{name:<12} {statistics.median(times[name]):9.4f}  "
                  f"{statistics.median(ratios):.3f} ({low:.3f}-{high:.3f})")


if __name__ == "__main__":
    main()
