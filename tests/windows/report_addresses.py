#!/usr/bin/env python3
"""Holds count.exe's error report to what the README and the man page say
its addresses are, with nothing but the toolchain's nm and objdump:

  report_addresses.py --shows offsets|linked --nm NM --objdump OBJDUMP [--moved-by RUN_MOVED]
                      -- PROGRAM [EMULATOR...]

offsets (64-bit Windows): each address is an offset from the image base,
so the address the symbol tools know is it plus the ImageBase that
`objdump -p` prints. linked (32-bit Windows): each is that address itself.

It runs PROGRAM (through EMULATOR, Wine) on a line with a letter in it,
error 201, and turns the report's two addresses so. Each is a return
address, so the byte before it, the call, must lie in the function the
README names: the error address in census(), the census's return address
in main. A function runs from its symbol (`nm -n`) to the next one above.
Nothing of count's own (nor scripts/explain-report) reads the addresses here.

--moved-by: the same, with the program loaded at another base. Windows
moves a DYNAMIC_BASE program on every boot, and the report must not change
with it; under Wine it never moves. Wine 8 maps a program whose linked
base is taken elsewhere (one linked where Wine's own loader lies,
0x7d000000, or at the page it keeps for itself, 0x7ffe0000, lands at
0x10000), and then does not start it: it runs start.exe in its place,
which fails. So RUN_MOVED (run_moved.cpp) loads the program into its own
process where that base is taken, relocates it and runs it from its entry
point. The run must say that the program lay elsewhere, by more than a
multiple of 4 GiB (which the report's eight digits could not show), and
give the report of the run at the linked base, byte for byte. Not covered:
the program as the process's main image, placed by the system's own
loader (Wine places it only at its linked base), and relocations the
loader would apply that RUN_MOVED does not (it applies the kinds our
linker writes, and fails on any other).
Exit status 0 when both lie there, 1 otherwise.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
import wine_silent_exit  # noqa: E402

REPORT = re.compile(rb"Runtime error 201 at \$([0-9A-F]{8})\r\n  \$\1\r\n  \$([0-9A-F]{8})\r\n\r\n")
EXPECTED_STATUS = 201
MOVED = re.compile(rb"run_moved: linked at 0x([0-9a-f]+), loaded at 0x([0-9a-f]+)\r?\n")


def run_program(command):
    """A run that stops at a letter: (its report's two addresses or None,
    its standard output, its standard error, why it is not the report or None)."""
    with tempfile.TemporaryDirectory(prefix="count-report-addresses-") as directory:
        with open(os.path.join(directory, "count.in"), "wb") as f:
            f.write(b"12a3\r\n")
        run = wine_silent_exit.run(command, say=print, cwd=directory, stdin=subprocess.DEVNULL, timeout=120,
                                   env=dict(os.environ, WINEDEBUG="-all"))
    match = REPORT.fullmatch(run.stdout)
    if run.returncode != EXPECTED_STATUS or not match:
        return None, run.stdout, run.stderr, (f"exit status {run.returncode}, output {run.stdout!r}: "
                                              "not the report of error 201")
    return (int(match.group(1), 16), int(match.group(2), 16)), run.stdout, run.stderr, None


def moved_run(run_moved, program, emulator, base, at_base):
    """The addresses of the report of PROGRAM run by RUN_MOVED, which must
    have loaded it elsewhere, with the report `at_base` of the run at its
    base; or None and why not."""
    addresses, out, err, problem = run_program(emulator + [os.path.abspath(run_moved), os.path.abspath(program)])
    said = MOVED.fullmatch(err)
    if not said:
        return None, f"{run_moved} did not say where it loaded the program: {problem or ''} stderr {err!r}"
    linked, loaded = int(said.group(1), 16), int(said.group(2), 16)
    print(f"{os.path.basename(program)} linked at {linked:#x}, run at {loaded:#x}")
    if problem:
        return None, problem
    if linked != base:
        return None, f"{run_moved} read the linked base {linked:#x}, objdump {base:#x}"
    if (loaded - linked) % 2**32 == 0:
        return None, f"loaded at {loaded:#x}, a multiple of 4 GiB from {linked:#x}: the report could not show it"
    if out != at_base:
        return None, f"the report moved with the program: {out!r}, at its base {at_base!r}"
    return addresses, None


def image_base(objdump, program):
    header = subprocess.run([objdump, "-p", program], capture_output=True, text=True, check=True).stdout
    found = re.search(r"^ImageBase\s+([0-9a-fA-F]+)$", header, re.MULTILINE)
    if not found:
        raise SystemExit(f"{objdump} -p {program} names no ImageBase")
    return int(found.group(1), 16)


def function_ranges(nm, program, names):
    """{name: [(start, end), ...]} of each function named, from the symbol
    table: its body, and the part GCC moves out of the hot path, if any
    (`NAME [clone .cold]`, where the calls of failed checks often lie)."""
    table = subprocess.run([nm, "-n", "-C", program], capture_output=True, text=True, check=True).stdout
    symbols = []
    for line in table.splitlines():
        parts = line.split(maxsplit=2)
        if len(parts) == 3 and re.fullmatch(r"[0-9a-fA-F]+", parts[0]):
            symbols.append((int(parts[0], 16), parts[1], parts[2]))
    ranges = {}
    for address, kind, name in symbols:
        function = name.removesuffix(" [clone .cold]")
        if function in names and kind in "Tt" and all(start != address for start, _ in ranges.get(function, [])):
            end = min((a for a, _, _ in symbols if a > address), default=None)
            if end is None:
                raise SystemExit(f"no symbol after {name} in {program}: its end is unknown")
            ranges.setdefault(function, []).append((address, end))
    missing = [n for n in names if n not in ranges]
    if missing:
        raise SystemExit(f"{nm} finds no function {', '.join(missing)} in {program}")
    return ranges


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--shows", choices=("offsets", "linked"), required=True,
                        help="what the report's addresses are in this build")
    parser.add_argument("--nm", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--moved-by", metavar="RUN_MOVED", help="run the program loaded at another base")
    parser.add_argument("program")
    parser.add_argument("emulator", nargs="*")
    args = parser.parse_args(argv)

    addresses, at_base, _, problem = run_program(args.emulator + [os.path.abspath(args.program)])
    if problem:
        print("FAILED:", problem)
        return 1
    base = image_base(args.objdump, args.program)
    if args.moved_by:
        addresses, problem = moved_run(args.moved_by, args.program, args.emulator, base, at_base)
        if problem:
            print("FAILED:", problem)
            return 1
    added = base if args.shows == "offsets" else 0
    ranges = function_ranges(args.nm, args.program, ("census()", "main"))
    print(f"ImageBase {base:#x}; the report shows {args.shows}, so {added:#x} is added to each address")

    failed = False
    for what, shown, function in (("the error address", addresses[0], "census()"),
                                  ("the census's return address", addresses[1], "main")):
        call = shown + added - 1
        inside = any(start <= call < end for start, end in ranges[function])
        failed |= not inside
        parts = ", ".join(f"[{start:#x}, {end:#x})" for start, end in ranges[function])
        print(f"{'' if inside else 'FAILED: '}{what} ${shown:08X}: the call before it at {call:#x} "
              f"{'lies' if inside else 'does not lie'} in {function} {parts}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
