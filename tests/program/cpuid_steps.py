#!/usr/bin/env python3
"""Checks that count asks the processor nothing (no CPUID) on a short line,
and no more than the AVX2 probe's questions on a long one:

  cpuid_steps.py --steps CPUID_STEPS --program COUNT --block-size N

Each case runs COUNT in a fresh directory under CPUID_STEPS, which
single-steps it and counts the CPUID instructions it runs, and checks the
answer in count.out too, so that a run that went wrong under the tracer is
not taken for one that asked nothing. In a virtual machine each CPUID is an
exit to the hypervisor, paid by the run that asks it.
Exit status 0 when all holds, 1 otherwise.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile


def cases(block):
    """(name, count.in, count.out, fewest CPUIDs, most CPUIDs)."""
    long_line = b"0123456789" * (3 * block // 10 + 1)
    return [
        ("eight_bytes", b"31415926", "7", 0, 0),
        ("a_short_line_before_a_long_one", b"12\r\n" + long_line, "2", 0, 0),
        # The AVX2 probe asks leaves 1 and 7 (census/avx2_probe.cpp); three
        # leaves room for the highest leaf, should it need asking too, and
        # none for the C runtime's table of every feature.
        ("a_long_line", long_line + b"\r\n", "10", 1, 3),
    ]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--steps", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--block-size", type=int, required=True)
    args = parser.parse_args(argv)
    problems = []
    for name, line, answer, fewest, most in cases(args.block_size):
        with tempfile.TemporaryDirectory() as directory:
            with open(os.path.join(directory, "count.in"), "wb") as f:
                f.write(line)
            run = subprocess.run([os.path.abspath(args.steps), os.path.abspath(args.program)], cwd=directory,
                                 capture_output=True, text=True, timeout=120, check=False)
            out = os.path.join(directory, "count.out")
            written = open(out, encoding="ascii").read() if os.path.exists(out) else None
        found = re.fullmatch(r"instructions (\d+) cpuid (\d+) status (\d+)\n", run.stderr)
        if run.returncode != 0 or not found:
            problems.append(f"{name}: the tracer failed ({run.returncode}): {run.stderr.strip()}")
            continue
        instructions, cpuids, status = (int(group) for group in found.groups())
        print(f"{name}: {len(line)} bytes, {instructions} instructions, {cpuids} CPUID, exit status {status}")
        if status != 0 or written != answer:
            problems.append(f"{name}: exit status {status} and count.out {written!r}, not 0 and {answer!r}")
        if not fewest <= cpuids <= most:
            problems.append(f"{name}: {cpuids} CPUID instructions, not {fewest} to {most}")
    for problem in problems:
        print("FAILED:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
