#!/usr/bin/env python3
"""The census in plain Python, as someone would write it who was asked for
the same answer: a peer to set count beside in bench/growth.sh, not a
second implementation of count's errors and reports.

The first line of count.in ends at the first CR, LF or Ctrl-Z, or at the
end of the file; every byte before it must be a decimal digit. count.out
gets the number of different digits in it. A bad byte ends the run with
status 201 and count.out untouched.
"""

import re
import sys

LINE_END = re.compile(rb"[\r\n\x1a]")
BLOCK = 1 << 16


def main():
    seen = set()
    with open("count.in", "rb") as source:
        while block := source.read(BLOCK):
            end = LINE_END.search(block)
            line = block if end is None else block[:end.start()]
            if line and not line.isdigit():
                return 201
            seen.update(line)
            if end is not None:
                break
    with open("count.out", "w", encoding="ascii") as out:
        out.write(str(len(seen)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
