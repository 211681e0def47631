#!/usr/bin/env python3
"""Holds program.header to the README's promise that count.exe imports only
KERNEL32.dll and msvcrt.dll, by programs that break it:

  refuses_other_dlls.py OBJDUMP FORMAT ARCH MAGIC PROGRAM DLL=FIXTURE...

PROGRAM (count.exe) must pass `check_program.py pe` with these arguments,
and each FIXTURE, a console program of the same kind that imports DLL too,
must fail it for that alone: one FAILED line, which names DLL and no other.
Exit status 0 when all holds, 1 otherwise.
"""

import os
import subprocess
import sys

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_program.py")


def check(arguments, program):
    done = subprocess.run([sys.executable, CHECK, "pe"] + arguments[:1] + [program] + arguments[1:],
                          capture_output=True, text=True)
    return done.returncode, [line for line in done.stdout.splitlines() if line.startswith("FAILED:")]


def main(argv):
    if len(argv) < 6 or not all("=" in pair for pair in argv[5:]):
        print(__doc__, file=sys.stderr)
        return 2
    arguments, program = argv[:4], argv[4]
    problems = []
    status, failed = check(arguments, program)
    print(f"{os.path.basename(program)}: exit status {status}")
    if status != 0 or failed:
        problems.append(f"{program} itself fails the check: {failed}")
    for pair in argv[5:]:
        dll, fixture = pair.split("=", 1)
        status, failed = check(arguments, fixture)
        print(f"a program that imports {dll} too: exit status {status}, {failed}")
        # "FAILED: imports DLLs beyond ...: NAME..."
        names = failed[0].rsplit(": ", 1)[1].split() if len(failed) == 1 and "imports" in failed[0] else []
        if status != 1 or names != [dll]:
            problems.append(f"importing {dll} is not refused for that alone: exit status {status}, {failed}")
    for problem in problems:
        print("FAILED:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
