#!/usr/bin/env python3
"""Each measured figure in one place: bench/README.md, or its history,
bench/HISTORY.md.

    figures_in_one_place.py [TREE]         the check (TREE: the top of a clone,
                                           by default the one holding this file)
    figures_in_one_place.py --all [TREE]   every figure-shaped number in what
                                           the check reads, wherever it came
                                           from, for a person tidying up

It takes the measured figures from those two files (FIGURE_FILES) and
fails (exit 1), naming file:line and the figure, if any of them is said
again in a document, a CMake file or a comment of the tree: a figure said
in two places goes stale in one. Elsewhere a text says what a thing is for
and points to bench/README.md by section name. Between the two a figure
may stand in both: the current one beside the dated run it came from.

A figure is a number that reads as a measurement:
  - one with a decimal point (0.25) or thousands separators (12,345);
  - a whole number with a unit after it, with or without a space: time
    (ns, µs, ms, s, seconds, minutes, hours), size (bytes, KiB, MiB, GiB,
    kB, MB, GB), a rate (GB/s, ns/B), a percentage, or a count of what the
    benchmarks count (instructions, cycles, rounds, runs, faults, inputs);
  - either end of a range ("3 to 4 ms", "6–9 ns": both ends take the unit).
A plain whole number is not one: block sizes, name limits, error numbers,
exit statuses and character codes are constants of the program, not
measurements, and so is a size written as an adjective ("256-byte").
Versions (1.2.3) are not figures either. What still reads as a figure but
is a constant, a goal or a benchmark's parameter is in ALLOWED below, each
with its reason.

Figures are compared by value: 12,345 and 12345 instructions are the same,
and so are 5 minutes and 5 min; a whole number with a unit matches only
with the same unit (11 minutes is not 11 ms).

What is read: the files git knows or would add (git ls-files -co
--exclude-standard), so that work not yet committed is seen. All the text
of every *.md but those two, of doc/ and of CMakePresets.json; the
comments of every CMakeLists.txt and *.cmake, and of the sources and
scripts of cmake/, census/, checks/, channel/, os/, tests/, scripts/, fuzz/
and bench/: // and /* */ in C and C++, # in shell, CMake and Python, and
Python's triple-quoted strings (docstrings, usage texts). Numbers in code
are code: a format's %9.3f, a warm-up time, a version.
"""

import bisect
import io
import os
import re
import subprocess
import sys
import tokenize

# The files measured figures live in: the current ones, and the dated runs
# they came from.
FIGURE_FILES = ("bench/README.md", "bench/HISTORY.md")

# What bench/README.md writes as a figure but is not a measurement, so may
# be said elsewhere too: (the figure, the one file it is allowed in or None
# for any, why). Each entry is a number the check no longer sees there:
# keep the list short.
ALLOWED = [
    ("256 bytes", None, "the channel's block size, a constant of the program"),
    ("95%", None, "the confidence of side_by_side.py's bootstrap range, a parameter"),
    ("4 bytes", None, "the shortest line bench/growth.sh runs, a parameter"),
    ("1 KiB", None, "a line length the benchmarks run, a parameter"),
    ("1 MiB", None, "a line length the benchmarks run, a parameter"),
    ("16 MiB", None, "a line length the benchmarks run, a parameter"),
    ("64 MiB", None, "a line length the benchmarks run, a parameter"),
    ("256 MiB", None, "a line length the benchmarks run, a parameter"),
    ("7.2", None, "the version of Debian's QEMU, not a measurement"),
    ("1.5", "bench/growth.sh", "the factor between the two sizes of an octave, a parameter"),
    ("3 rounds", "bench/targets.sh", "the rounds of --quick, a parameter the script sets"),
    ("0.05", "scripts/mutants", "the time in an example of ctest's output, which the script reads"),
]

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for it

# Files of the tree the check does not read, and why.
SKIPPED_FILES = {
    **{path: "a place for the figures" for path in FIGURE_FILES},
    "tests/docs/figures_in_one_place.py": "its examples show the shapes of figures",
    "tests/docs/figures_in_one_place_test.py": "its cases are made-up figures",
}
# Data, not text: the benchmark's raw measurements, a picture, fuzz inputs.
DATA_SUFFIXES = (".tsv", ".png", ".dict")
DATA_DIRECTORIES = ("fuzz/corpus/",)
CODE_DIRECTORIES = ("cmake/", "census/", "checks/", "channel/", "os/", "tests/",
                    "scripts/", "fuzz/", "bench/")

UNITS = {  # as written: its name for comparing
    "GB/s": "GB/s", "MB/s": "MB/s", "ns/B": "ns/B",
    "ns": "ns", "µs": "µs", "us": "µs", "ms": "ms",
    "s": "s", "sec": "s", "second": "s", "seconds": "s",
    "min": "minutes", "mins": "minutes", "minute": "minutes", "minutes": "minutes",
    "hour": "hours", "hours": "hours",
    "bytes": "bytes", "KiB": "KiB", "MiB": "MiB", "GiB": "GiB",
    "kB": "kB", "KB": "kB", "MB": "MB", "GB": "GB",
    "%": "%", "percent": "%",
    "instruction": "instructions", "instructions": "instructions",
    "cycles": "cycles", "rounds": "rounds", "runs": "runs",
    "faults": "faults", "page faults": "faults", "inputs": "inputs",
}
_UNIT = "|".join(re.escape(u) for u in sorted(UNITS, key=len, reverse=True))
# A number, not part of a word, a version or a name such as x86-64.
NUMBER = re.compile(r"(?<![\w.])(?<!\w-)\d[\d,.]*")
UNIT_AFTER = re.compile(r" ?(" + _UNIT + r")(?![\w/])")
RANGE_END = re.compile(r"\s*(?:–|—|-|to)\s*\d[\d,.]*? ?(" + _UNIT + r")(?![\w/])")
DECIMAL = re.compile(r"\d+\.\d+")
SEPARATED = re.compile(r"\d{1,3}(?:,\d{3})+(?:\.\d+)?")
WHOLE = re.compile(r"\d+")


def figures(text, follow=""):
    """The figures of a line of text: [(as written, the keys it is compared
    by)]. follow: the next line, where a figure's unit may be."""
    found = []
    for match in NUMBER.finditer(text):
        token = match.group().rstrip(".,")
        rest = text[match.start() + len(token):] + (" " + follow.lstrip() if follow else "")
        strong = DECIMAL.fullmatch(token) or SEPARATED.fullmatch(token)
        if not strong and not WHOLE.fullmatch(token):
            continue  # a version, or numbers in a row such as f(1,2)
        unit = UNIT_AFTER.match(rest)
        if not unit and rest[:1].isalnum():
            continue  # %9.3f, 1e-4, 0x1f, 3rd: code or a name, not a figure
        range_end = None if unit else RANGE_END.match(rest)
        unit_name = UNITS[(unit or range_end).group(1)] if unit or range_end else None
        if not strong and unit_name is None:
            continue  # a plain whole number: a constant, not a figure
        value = token.replace(",", "")
        keys = set()
        if strong or int(value) >= 1000:
            keys.add(value)
        if unit_name:
            keys.add(value + " " + unit_name)
        written = token + (unit or range_end).group(0) if unit or range_end else token
        written = " ".join(written.split())
        found.append((written, keys))
    return found


def allowed_keys(path):
    """The keys of the figures ALLOWED in this file (None: in FIGURE_FILES,
    where only those allowed everywhere are left out)."""
    keys = set()
    for figure, where, _reason in ALLOWED:
        if where is None or where == path:
            for _written, figure_keys in figures(figure):
                keys |= figure_keys
    return keys


def listed_files(tree):
    out = subprocess.run(
        ["git", "-C", tree, "ls-files", "-co", "--exclude-standard"],
        check=True, capture_output=True, text=True).stdout
    return sorted(set(out.splitlines()))


def read_text(tree, path):
    """The file's text, or None where it is binary or gone (deleted, not yet
    committed)."""
    try:
        with open(os.path.join(tree, path), encoding="utf-8") as f:
            text = f.read()
    except (UnicodeDecodeError, FileNotFoundError, IsADirectoryError):
        return None
    return None if "\0" in text else text


def kind_of(path, text):
    """How a file's prose is found: "document" (all its text), "c", "hash",
    "python" or "xml" (its comments); None: not read."""
    if path in SKIPPED_FILES or path.endswith(DATA_SUFFIXES) or path.startswith(DATA_DIRECTORIES):
        return None
    if path.endswith(".md") or path.startswith("doc/") or path == "CMakePresets.json":
        return "document"
    if os.path.basename(path) == "CMakeLists.txt" or path.endswith(".cmake"):
        return "hash"
    if not path.startswith(CODE_DIRECTORIES):
        return None
    if path.endswith((".c", ".h", ".cpp", ".hpp", ".rc.in")):
        return "c"
    first = text.split("\n", 1)[0]
    if path.endswith(".py") or (first.startswith("#!") and "python" in first):
        return "python"
    if path.endswith((".manifest", ".xml")):
        return "xml"
    return "hash"  # shell scripts, the mutants' table


def hash_comments(text):
    """Each line's text after a # that starts a comment: at the start of the
    line or after a blank, outside quotes ($# and ${#x} start none)."""
    for number, line in enumerate(text.splitlines(), 1):
        for match in re.finditer(r"(?:^|(?<=\s))#", line):
            before = line[:match.start()]
            if before.count('"') % 2 == 0 and before.count("'") % 2 == 0:
                yield number, line[match.end():]
                break


def python_comments(text):
    """Comments, and the lines of triple-quoted strings."""
    try:
        tokens = list(tokenize.generate_tokens(io.StringIO(text).readline))
    except (tokenize.TokenError, SyntaxError):
        yield from hash_comments(text)
        return
    for token in tokens:
        if token.type == tokenize.COMMENT:
            yield token.start[0], token.string
        elif token.type == tokenize.STRING and re.match(r"[a-zA-Z]*('''|\"\"\")", token.string):
            for offset, line in enumerate(token.string.splitlines()):
                yield token.start[0] + offset, line


def delimited_comments(text, opening, closing, line_comment=None):
    """The text of the comments of a C-like file (line_comment "//") or an
    XML one, line by line. C's string and character literals are skipped,
    so that a "//" in them starts nothing; a ' after a letter or digit is
    C++'s digit separator, or a quote in a comment, not a literal."""
    line_starts = [0] + [m.end() for m in re.finditer("\n", text)]
    comments = {}

    def keep(start, end):
        first = bisect.bisect_right(line_starts, start)
        for offset, part in enumerate(text[start:end].split("\n")):
            comments.setdefault(first + offset, []).append(part)

    i, n = 0, len(text)
    while i < n:
        if line_comment and text.startswith(line_comment, i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            keep(i + len(line_comment), end)
            i = end
        elif text.startswith(opening, i):
            end = text.find(closing, i + len(opening))
            end = n if end < 0 else end
            keep(i + len(opening), end)
            i = end + len(closing)
        elif line_comment and text[i] in "\"'" and not (text[i] == "'" and i and text[i - 1].isalnum()):
            quote, i = text[i], i + 1
            while i < n and text[i] not in (quote, "\n"):
                i += 2 if text[i] == "\\" else 1
            i += 1
        else:
            i += 1
    return [(number, " ".join(parts)) for number, parts in sorted(comments.items())]


def prose(text, kind):
    """[(line number, text)] of what the check reads in a file."""
    if kind == "document":
        return list(enumerate(text.splitlines(), 1))
    if kind == "c":
        return delimited_comments(text, "/*", "*/", "//")
    if kind == "xml":
        return delimited_comments(text, "<!--", "-->")
    if kind == "python":
        return list(python_comments(text))
    return list(hash_comments(text))


def with_next(lines):
    """(number, line, the next line if it is the next one read, else "")."""
    lines = list(lines)
    for i, (number, line) in enumerate(lines):
        after = lines[i + 1] if i + 1 < len(lines) else None
        yield number, line, after[1] if after and after[0] == number + 1 else ""


def measured_figures(tree):
    """{key: (file:line, as written)} of the figures of FIGURE_FILES."""
    allowed = allowed_keys(None)
    measured = {}
    for path in FIGURE_FILES:
        text = read_text(tree, path) or ""
        for number, line, follow in with_next(enumerate(text.splitlines(), 1)):
            for written, keys in figures(line, follow):
                for key in keys - allowed:
                    measured.setdefault(key, (f"{path}:{number}", written))
    return measured


def check(tree, every=False, out=sys.stdout):
    """Prints each figure of FIGURE_FILES said elsewhere (every: each
    figure-shaped number read); returns the exit status."""
    measured = measured_figures(tree)
    if not measured and not every:
        print(f"no figures found in {' or '.join(FIGURE_FILES)} of {tree}: nothing to hold "
              "the rest against", file=out)
        return 1
    hits = 0
    for path in listed_files(tree):
        text = read_text(tree, path)
        kind = text is not None and kind_of(path, text)
        if not kind:
            continue
        allowed = allowed_keys(path)
        for number, line, follow in with_next(prose(text, kind)):
            for written, keys in figures(line, follow):
                if every:
                    print(f"{path}:{number}: {written}", file=out)
                    continue
                same = sorted((keys - allowed) & measured.keys())
                if same:
                    hits += 1
                    print(f"{path}:{number}: {written} ({measured[same[0]][0]})", file=out)
    if every:
        return 0
    if hits:
        print(f"{hits} figure(s) of {' and '.join(FIGURE_FILES)} said elsewhere too: say "
              "there what the thing is for, and point to the section of bench/README.md "
              "that holds it", file=out)
        return 1
    print(f"{len(measured)} figures in {' and '.join(FIGURE_FILES)}, none said elsewhere",
          file=out)
    return 0


def main(argv):
    every = "--all" in argv
    args = [a for a in argv if a != "--all"]
    here = os.path.dirname(os.path.abspath(__file__))
    tree = os.path.abspath(args[0] if args else os.path.join(here, "..", ".."))
    top = subprocess.run(["git", "-C", tree, "rev-parse", "--show-toplevel"],
                         capture_output=True, text=True).stdout.strip()
    if not top or os.path.realpath(top) != os.path.realpath(tree):
        # Such as scripts/mutants' copy, inside the build folder of a clone.
        print(f"skipped: {tree} is not the top of a git work tree, whose files the check reads")
        return SKIPPED
    return check(tree, every)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
