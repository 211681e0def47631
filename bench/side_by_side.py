#!/usr/bin/env python3
"""Builds of count side by side: does a change pay?

  bench/side_by_side.py [--rounds N] [--mib M] BASE=TREE NAME=TREE...

Each TREE is a build tree of the bench preset (`cmake --preset bench` in a
checkout of the code to compare; it holds `count` and
`bench/count_portable`); the first is the base the others are measured
against. For each build and each digit counter (count takes AVX2 where the
CPU has it, count_portable is held to the portable one, SSE2 on x86):

- instructions (callgrind, user mode, which do not vary from run to run):
  start-up on an 8-byte count.in against floor_start, and a 256-byte block
  of a 1 MiB line beyond the bare reads (the empty file's count taken off,
  less floor_read's own a block);
- wall-clock and CPU time (user + system) on a long line (64 MiB), in
  rounds that run every program once in a shuffled order: the median of
  the per-round ratios against the base with the same counter, a 95%
  bootstrap range of that median, and the spread of the ratios.

Every build must give the base's answers first. The floors and the inputs
are the base tree's. Prints the load average at the start and the end:
wall-clock figures taken while other work runs are worth little, the
instruction counts are not touched by it.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def block_size(tree):
    """The channel's block size, as the build tree's CMake took it
    (COUNT_BLOCK_SIZE, from channel/text_channel.h)."""
    try:
        with open(os.path.join(tree, "CMakeCache.txt"), encoding="utf-8") as cache:
            for line in cache:
                if line.startswith("COUNT_BLOCK_SIZE:INTERNAL="):
                    return int(line.split("=", 1)[1])
    except FileNotFoundError:
        pass
    sys.exit(f"{tree}/CMakeCache.txt holds no COUNT_BLOCK_SIZE: configure that tree first "
             "(cmake --preset bench)")


def run(program, directory):
    """Runs program in directory: (exit status, wall s, user + system s)."""
    start = time.perf_counter()
    child = subprocess.Popen([program], cwd=directory, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    return child.returncode, wall, usage.ru_utime + usage.ru_stime


def instructions(program, directory):
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", program],
                         cwd=directory, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                         check=False).stderr
    for line in out.splitlines():
        if "Collected" in line:
            return int(line.split()[-1])
    sys.exit(f"callgrind gave no count for {program}:\n{out}")


def answer(program, directory):
    out = os.path.join(directory, "count.out")
    if os.path.exists(out):
        os.remove(out)
    status = run(program, directory)[0]
    with open(out, encoding="ascii") if os.path.exists(out) else open(os.devnull, encoding="ascii") as f:
        return status, f.read()


def median_range(values, draws=2000, seed=1):
    """Median, and the 2.5% and 97.5% points of the median of resamples."""
    pick = random.Random(seed)
    medians = sorted(statistics.median(pick.choices(values, k=len(values))) for _ in range(draws))
    return statistics.median(values), medians[int(0.025 * draws)], medians[int(0.975 * draws) - 1]


def load():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.add_argument("--rounds", type=int, default=100, help="rounds on the long line (default 100)")
    parser.add_argument("--mib", type=int, default=64, help="the long line's length in MiB (default 64)")
    parser.add_argument("--no-wall", action="store_true", help="instructions only")
    parser.add_argument("--no-instructions", action="store_true", help="wall clock only")
    parser.add_argument("--raw", metavar="FILE", help="also write every timed run to FILE (tab-separated)")
    parser.add_argument("trees", nargs="+", metavar="NAME=TREE")
    args = parser.parse_args(argv)
    builds = []
    for spec in args.trees:
        name, _, tree = spec.rpartition("=")
        builds.append((name or os.path.basename(os.path.normpath(tree)), os.path.abspath(tree)))
    base_tree = builds[0][1]
    block = block_size(base_tree)
    floors = os.path.join(base_tree, "bench")
    counters = [("AVX2", "count"), ("portable", "bench/count_portable")]
    with open("/proc/cpuinfo", encoding="ascii") as f:
        if " avx2" not in f.read():
            counters = counters[1:]  # count takes the portable counter too
    programs = {(name, counter): os.path.join(tree, path) for name, tree in builds for counter, path in counters}
    for program in programs.values():
        if not os.access(program, os.X_OK):
            sys.exit(f"no {program}: build the tree first (cmake --preset bench && cmake --build --preset bench)")

    work = tempfile.mkdtemp(prefix="side_by_side.")
    inputs = {}
    for label, content in (("empty", b""), ("tiny", b"112233\r\n")):
        inputs[label] = os.path.join(work, label)
        os.mkdir(inputs[label])
        with open(os.path.join(inputs[label], "count.in"), "wb") as f:
            f.write(content)
    for label, size in (("mib", 1 << 20), ("long", args.mib << 20)):
        inputs[label] = os.path.join(work, label)
        os.mkdir(inputs[label])
        with open(os.path.join(inputs[label], "count.in"), "wb") as f:
            subprocess.run([os.path.join(floors, "make_input"), str(size)], stdout=f, check=True)
    print(f"load average at the start: {load()}", flush=True)

    # The same answers as the base's, each build and counter.
    for label in ("tiny", "mib"):
        expected = answer(programs[builds[0][0], counters[0][0]], inputs[label])
        for key, program in programs.items():
            got = answer(program, inputs[label])
            if got != expected:
                sys.exit(f"{key}: {got} on {label}, the base {expected}")
        if expected[0] != 0:
            sys.exit(f"the base fails on {label}: {expected}")

    try:
        if not args.no_instructions:
            count_instructions(programs, floors, inputs, block)
        if not args.no_wall:
            wall_clock(args, builds, programs, floors, inputs)
    finally:
        shutil.rmtree(work)
    return 0


def count_instructions(programs, floors, inputs, block):
    blocks = (1 << 20) // block
    floor_block = (instructions(os.path.join(floors, "floor_read"), inputs["mib"]) -
                   instructions(os.path.join(floors, "floor_read"), inputs["empty"])) / blocks
    floor_start = instructions(os.path.join(floors, "floor_start"), inputs["tiny"])
    print(f"\ninstructions (callgrind): floor_start {floor_start:,}; floor_read {floor_block:.1f} a block")
    print(f"{'build':<14} {'counter':<9} {'start-up':>9} {'/floor':>7} {'a block':>8}  (beyond floor_read)")
    for (name, counter), program in programs.items():
        start = instructions(program, inputs["tiny"])
        block = (instructions(program, inputs["mib"]) - instructions(program, inputs["empty"])) / blocks
        print(f"{name:<14} {counter:<9} {start:>9,} {start / floor_start:>7.3f} {block - floor_block:>8.1f}",
              flush=True)


def wall_clock(args, builds, programs, floors, inputs):
    print(f"\nwall clock: {args.rounds} rounds on a {args.mib} MiB line, each program once a round, "
          "in a shuffled order (a summary every 20 rounds)", flush=True)
    order = list(programs) + [("floor_read", "-")]
    paths = dict(programs)
    paths["floor_read", "-"] = os.path.join(floors, "floor_read")
    times = {key: [] for key in order}
    shuffle = random.Random(2)
    raw = open(args.raw, "w", encoding="ascii") if args.raw else None  # pylint: disable=consider-using-with
    if raw:
        print("round\tbuild\tcounter\twall\tcpu", file=raw)
    for done in range(1, args.rounds + 1):
        shuffle.shuffle(order)
        for key in order:
            status, wall, cpu = run(paths[key], inputs["long"])
            if status != 0:
                sys.exit(f"{key} failed on the long line: {status}")
            times[key].append((wall, cpu))
            if raw:
                print(f"{done}\t{key[0]}\t{key[1]}\t{wall:.6f}\t{cpu:.6f}", file=raw, flush=True)
        if done % 20 == 0 or done == args.rounds:
            summary(builds[0][0], programs, times, done)


def summary(base, programs, times, rounds):
    floor = times["floor_read", "-"]
    print(f"\nafter {rounds} rounds; load average {load()}; floor_read: median "
          f"{statistics.median(w for w, _ in floor):.3f} s a run, wall (CPU {statistics.median(c for _, c in floor):.3f})")
    print(f"{'build':<14} {'counter':<9} {'median s':>8} {'/floor_read':>11}   "
          f"{'wall against base (95% range) [spread]':<44} CPU against base (95% range)")
    for (name, counter) in programs:
        own = times[name, counter]
        to_floor = statistics.median(w / f for (w, _), (f, _) in zip(own, floor))
        line = f"{name:<14} {counter:<9} {statistics.median(w for w, _ in own):>8.3f} {to_floor:>11.3f}   "
        if name != base:
            ref = times[base, counter]
            walls = [w / r for (w, _), (r, _) in zip(own, ref)]
            cpus = [c / r for (_, c), (_, r) in zip(own, ref) if r > 0]
            m, low, high = median_range(walls)
            cm, clow, chigh = median_range(cpus)
            line += f"{m:.3f} ({low:.3f}-{high:.3f}) [{min(walls):.2f}-{max(walls):.2f}]".ljust(44)
            line += f" {cm:.3f} ({clow:.3f}-{chigh:.3f})"
        print(line, flush=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
