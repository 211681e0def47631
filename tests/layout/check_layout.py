#!/usr/bin/env python3
"""Checks the page layout that the speed of a long line rests on, in the
linked program, by its symbols.

On a long line the census is a round trip per block: a read, then the count
of the block. Every read leaves the TLB empty on a kernel with page-table
isolation, so each page the trip touches afterwards costs a page walk. Two
rules keep that to one page of code and one of data:

- the functions of the trip (os/code_layout.h) lie in one page, with each
  digit counter the program may take;
- the census's state, MAS, I, KIL, SYM, F and the carried counts
  (census/state.cpp), lies in one page.

  check_layout.py --nm NM --program EXE [--counter NAME]...
  check_layout.py --nm NM --program EXE --pages-with COUNTER

The first form checks both rules, with each --counter (add_by_32, add_by_16)
on the trip, and prints where everything lies; the second prints how many
pages the trip with that counter takes (bench/run.sh shows it).
Exit status: 0 the rules hold, 1 they do not, 2 a symbol is missing.
"""

import argparse
import re
import subprocess
import sys

PAGE = 4096

# The functions of the round trip, by name. census() is always there; the
# rest may have been inlined into it (link-time optimisation does that to
# all but the counters, which are called through a pointer), and then their
# code is census()'s.
TRIP = ["census", "take_run_of_digits", "room_for", "EOLN", "os::read_file", "refill"]
STATE = ["MAS", "I", "KIL", "SYM", "F", "carried"]


def symbols(nm, program):
    """(address, size or None, kind, name) of every symbol that has a place
    in the program, by address; names demangled, without the anonymous
    namespace. (Absolute symbols are left out: link-time optimisation leaves
    some at 0 in PE programs.)"""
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
            found.append((int(address, 16), size, kind, name.replace("(anonymous namespace)::", "")))
    return found


def base_name(name):
    """census() -> census; refill(TextChannel&) [clone .constprop.0] -> refill."""
    return name.split("(", 1)[0]


def spans(table, wanted, functions):
    """{name: [(start, end)]} of the symbols named in `wanted`. A function's
    clones count as the function (a .constprop copy runs in its place), but
    not its .cold part, which runs only off the trip. Where a symbol has no
    size, it ends where the next one begins."""
    found = {}
    for i, (address, size, kind, name) in enumerate(table):
        key = base_name(name) if functions else name
        if key not in wanted or (kind in "tT") != functions or "[clone .cold" in name:
            continue
        if size is None:
            later = [a for a, _, _, _ in table[i + 1:] if a > address]
            size = (later[0] if later else address + 1) - address
        found.setdefault(key, []).append((address, address + max(size, 1)))
    return found


def pages(found):
    return sorted({p for places in found.values() for start, end in places for p in (start // PAGE,
                                                                                   (end - 1) // PAGE)})


def show(title, found):
    print(title)
    for name, places in sorted(found.items(), key=lambda item: item[1][0]):
        for start, end in places:
            print(f"  {start:#010x} - {end:#010x}  page {start // PAGE:#x}  {name}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--nm", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--counter", action="append", default=[], help="a digit counter on the trip")
    parser.add_argument("--pages-with", metavar="COUNTER", help="print the trip's pages with this counter")
    args = parser.parse_args(argv)
    table = symbols(args.nm, args.program)

    if args.pages_with:
        found = spans(table, TRIP + [args.pages_with], functions=True)
        if "census" not in found or args.pages_with not in found:
            print(f"no census() or {args.pages_with} in {args.program}", file=sys.stderr)
            return 2
        print(len(pages(found)))
        return 0

    # (what, the symbols it takes, those that must be there, where its rule is)
    rules = [(f"the round trip with {counter or 'no counter'}", TRIP + ([counter] if counter else []),
              ["census"] + ([counter] if counter else []), "os/code_layout.h", True)
             for counter in args.counter or [None]]
    rules.append(("the census's state", STATE, STATE, "census/state.cpp", False))
    status = 0
    for what, names, required, rule, functions in rules:
        found = spans(table, names, functions)
        missing = [name for name in required if name not in found]
        if missing:
            print(f"missing from {args.program}: {', '.join(missing)}")
            return 2
        on = pages(found)
        show(f"{what}: {len(on)} page(s)", found)
        if len(on) != 1:
            print(f"  FAILED: {what.split(' with ')[0]} must lie in one page ({rule})")
            status = 1
    return status

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
