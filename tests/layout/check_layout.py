#!/usr/bin/env python3
"""Checks the page layout of the census's state in the linked program, by its
symbols.

On a long line the scan touches the census's state once per block, after a
read, and on a kernel with page-table isolation every read leaves the TLB
empty, so each page it touches costs a page walk. The state, MAS, I, KIL,
SYM, F and the carried counts (census/state.cpp), lies in one page.

  check_layout.py --nm NM --program EXE

Prints where everything lies.
Exit status: 0 the rule holds, 1 it does not, 2 a symbol is missing.
"""

import argparse
import re
import subprocess
import sys

PAGE = 4096

STATE = ["MAS", "I", "KIL", "SYM", "F", "carried"]


def symbols(nm, program):
    """(address, size or None, kind, name) of every symbol that has a place
    in the program, by address; names demangled. (Absolute symbols are left
    out: link-time optimisation leaves some at 0 in PE programs.)"""
    out = subprocess.run([nm, "-C", "-n", "-S", "--defined-only", program], capture_output=True, text=True,
                         check=True).stdout
    found = []
    for line in out.splitlines():
        parts = line.split(" ", 3)
        if len(parts) == 4 and re.fullmatch(r"[0-9a-fA-F]+", parts[1]):
            address, size, kind, name = parts
            size = int(size, 16)
        else:  # no size: PE and COFF symbols have none
            address, kind, name = line.split(" ", 2)
            size = None
        if kind not in "aA":
            found.append((int(address, 16), size, kind, name))
    return found


def spans(table, wanted):
    """{name: [(start, end)]} of the data symbols named in `wanted`. Where a
    symbol has no size, it ends where the next one begins."""
    found = {}
    for i, (address, size, kind, name) in enumerate(table):
        if name not in wanted or kind in "tT":
            continue
        if size is None:
            later = [a for a, _, _, _ in table[i + 1:] if a > address]
            size = (later[0] if later else address + 1) - address
        found.setdefault(name, []).append((address, address + max(size, 1)))
    return found


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--nm", required=True)
    parser.add_argument("--program", required=True)
    args = parser.parse_args(argv)
    found = spans(symbols(args.nm, args.program), STATE)
    missing = [name for name in STATE if name not in found]
    if missing:
        print(f"missing from {args.program}: {', '.join(missing)}")
        return 2
    on = sorted({p for places in found.values() for start, end in places for p in (start // PAGE,
                                                                                   (end - 1) // PAGE)})
    print(f"the census's state: {len(on)} page(s)")
    for name, places in sorted(found.items(), key=lambda item: item[1][0]):
        for start, end in places:
            print(f"  {start:#010x} - {end:#010x}  page {start // PAGE:#x}  {name}")
    if len(on) != 1:
        print("  FAILED: the census's state must lie in one page (census/state.cpp)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
