#!/usr/bin/env python3
"""Checks the stack protector's guard of the Windows builds
(os/stack_guard_win32.cpp) through stack_guard_probe:

  stack_guard.py PROBE [EMULATOR...]

- the guard is set, and differs from run to run;
- a protected function whose buffer was overrun ends the process at once
  with STATUS_STACK_BUFFER_OVERRUN (0xC0000409; its low byte, 9, is what
  the exit status of the process under Wine keeps), before it returns.
Exit status 0 when all holds, 1 otherwise.
"""

import subprocess
import sys

OVERRUN_STATUS = 0xC0000409


def run(command, *args):
    return subprocess.run(command + list(args), capture_output=True, text=True, timeout=120)


def main(argv):
    command = argv[1:] + argv[:1]  # the emulator, then the probe
    guards = [run(command, "guard").stdout.strip() for _ in range(2)]
    print("guards of two runs:", ", ".join(guards))
    problems = []
    if any(len(g) != 16 or int(g, 16) == 0 for g in guards):
        problems.append("the guard is not set")
    elif guards[0] == guards[1]:
        problems.append("the guard is the same in two runs")

    overrun = run(command, "overrun")
    print(f"overrun: exit status {overrun.returncode}, output {overrun.stdout.strip()!r}")
    if overrun.returncode not in (OVERRUN_STATUS, OVERRUN_STATUS & 0xFF) or overrun.stdout.strip():
        problems.append(f"the overrun did not end the process with {OVERRUN_STATUS:#x}")
    for problem in problems:
        print("FAILED:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
