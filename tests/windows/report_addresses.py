#!/usr/bin/env python3
"""Holds count.exe's error report to what the README and the man page say
its addresses are, with nothing but the toolchain's nm and objdump:

  report_addresses.py --shows offsets|linked --nm NM --objdump OBJDUMP -- PROGRAM [EMULATOR...]

offsets (64-bit Windows): each address is an offset from the image base,
so the address the symbol tools know is it plus the ImageBase that
`objdump -p` prints. linked (32-bit Windows): each is that address itself.

It runs PROGRAM (through EMULATOR, Wine) on a line with a letter in it,
error 201, and turns the report's two addresses so. Each is a return
address, so the byte before it, the call, must lie in the function the
README names: the error address in census(), the census's return address
in main. A function runs from its symbol (`nm -n`) to the next one above.
Nothing of count's own (nor scripts/explain-report) reads the addresses here.
That the report stays the same wherever the program is mapped is
report_addresses_rebased.py's to hold.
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


def run_program(command):
    """A run that stops at a letter: (its report's two addresses or None,
    why it is not the report or None)."""
    with tempfile.TemporaryDirectory(prefix="count-report-addresses-") as directory:
        with open(os.path.join(directory, "count.in"), "wb") as f:
            f.write(b"12a3\r\n")
        run = wine_silent_exit.run(command, say=print, cwd=directory, stdin=subprocess.DEVNULL, timeout=120,
                                   env=dict(os.environ, WINEDEBUG="-all"))
    match = REPORT.fullmatch(run.stdout)
    if run.returncode != EXPECTED_STATUS or not match:
        return None, f"exit status {run.returncode}, output {run.stdout!r}: not the report of error 201"
    return (int(match.group(1), 16), int(match.group(2), 16)), None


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
    parser.add_argument("program")
    parser.add_argument("emulator", nargs="*")
    args = parser.parse_args(argv)

    addresses, problem = run_program(args.emulator + [os.path.abspath(args.program)])
    if problem:
        print("FAILED:", problem)
        return 1
    base = image_base(args.objdump, args.program)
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
