#!/usr/bin/env python3
"""What figures_in_one_place.py takes for a figure, and that it fails when
a figure of bench/README.md or bench/HISTORY.md is said again elsewhere,
in trees made for each case. The figures here are made up."""

import io
import os
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figures_in_one_place as check  # noqa: E402

# (text, the figures found in it, as written)
SHAPES = [
    ("the ratio was 1.234 in the last run", ["1.234"]),
    ("it took 12,345 at start-up", ["12,345"]),
    ("a 1,234,567.8 total", ["1,234,567.8"]),
    ("about 17 minutes on 2 cores", ["17 minutes"]),
    ("17 min, 3 s, 40ms, 5 µs, 9 ns", ["17 min", "3 s", "40ms", "5 µs", "9 ns"]),
    ("321 instructions and 77 cycles a block", ["321 instructions", "77 cycles"]),
    ("7.5 GB/s, 0.42 ns/B", ["7.5 GB/s", "0.42 ns/B"]),
    ("612 KiB resident, 3 MiB line, 40 bytes", ["612 KiB", "3 MiB", "40 bytes"]),
    ("it grew by 7% and then 0.5%", ["7%", "0.5%"]),
    ("31 rounds of 250 runs, 29 page faults, 226 inputs",
     ["31 rounds", "250 runs", "29 page faults", "226 inputs"]),
    ("a range 0.911–0.944", ["0.911", "0.944"]),
    ("6 to 8 ns a byte", ["6 to 8 ns", "8 ns"]),
    ("3–4 ms", ["3–4 ms", "4 ms"]),
    ("a figure ends a sentence: 1.234.", ["1.234"]),
    # Not figures: constants of the program, versions, names, formats.
    ("a 256-byte block and a 255-byte name", []),
    ("error 183, exit status 129, byte 13, 2^63 − 1", []),
    ("GCC 12 and musl 1.2.3, version 1.0.0", []),
    ("x86-64, -m32, i686, sha256, s390x, gcc-12.2", []),
    ("printf '%9.3f %7.3f' and 1e-4 and 0x1f", []),
    ("a 17-minute run, 3rd place", []),
    ("f(1,2) and the count 1000", []),
]


def run_check(tree):
    out = io.StringIO()
    status = check.check(tree, out=out)
    return status, out.getvalue()


BENCH = ("# Benchmarks\n\nThe long line took 1.234 of the floor, and start-up 12,345 (callgrind),\n"
         "about 17 minutes in all, a block of 256 bytes. A protection cost 943\ninstructions.\n")

# (name, files besides bench/README.md, files made but left untracked,
#  the status, the places listed)
TREES = [
    ("a decimal in a C++ comment", {"census/a.cpp": "int x;\n// now 1.234 of the floor\n"}, {},
     1, ["census/a.cpp:2"]),
    ("the same number in C++ code", {"census/a.cpp": "double x = 1.234;  // a factor\n"}, {},
     0, []),
    ("a comment after a digit separator", {"census/a.cpp": "int n = 1'000;  // 1.234\n"}, {},
     1, ["census/a.cpp:1"]),
    ("a figure in a /* */ comment", {"channel/b.h": "/* one\n   takes 12,345 */\nint y;\n"}, {},
     1, ["channel/b.h:2"]),
    ("a // inside a string starts no comment", {"os/c.cpp": 'auto s = "// 1.234";\n'}, {},
     0, []),
    ("the separators left out, the unit kept", {"doc/notes.md": "start-up: 12345 instructions\n"}, {},
     1, ["doc/notes.md:1"]),
    ("minutes in a shell comment", {"bench/x.sh": "#!/bin/sh\n# about 17 min\necho hi\n"}, {},
     1, ["bench/x.sh:2"]),
    ("a unit on the next line", {"doc/notes.md": "it took 943 instructions\n"}, {},
     1, ["doc/notes.md:1"]),
    ("a unit on the next comment line", {"bench/x.sh": "#!/bin/sh\n# it took 943\n# instructions\n"}, {},
     1, ["bench/x.sh:2"]),
    ("a unit in a later comment, code between", {"census/a.cpp": "// took 943\nint x;\n// instructions\n"},
     {}, 0, []),
    ("the same number with another unit", {"bench/x.sh": "#!/bin/sh\n# waits 17 ms\n"}, {},
     0, []),
    ("code before a shell comment", {"bench/x.sh": "#!/bin/sh\nsleep 1.234  # a pause\n"}, {},
     0, []),
    ("a # inside quotes starts no comment", {"bench/x.sh": "#!/bin/sh\necho \"see # 1.234\"\n"}, {},
     0, []),
    ("$# is no comment", {"scripts/y": "#!/bin/bash\n[ $# -gt 1.234 ]\n"}, {},
     0, []),
    ("a Python docstring", {"tests/z.py": '"""Takes 1.234 of the floor."""\nx = 1\n'}, {},
     1, ["tests/z.py:1"]),
    ("a Python comment", {"tests/z.py": "x = 1  # 1.234 of the floor\n"}, {},
     1, ["tests/z.py:1"]),
    ("Python code", {"tests/z.py": "x = 1.234\n"}, {}, 0, []),
    ("a CMake comment", {"CMakeLists.txt": "# costs 1.234 (bench)\nproject(p)\n"}, {},
     1, ["CMakeLists.txt:1"]),
    ("another document", {"fuzz/README.md": "It ran\nin 1.234.\n"}, {},
     1, ["fuzz/README.md:2"]),
    ("a constant allowed everywhere", {"README.md": "reads 256 bytes at a time\n"}, {},
     0, []),
    ("work not yet committed", {}, {"doc/new.md": "1.234\n"}, 1, ["doc/new.md:1"]),
    ("an ignored file", {".gitignore": "/build*/\n"}, {"build/x.md": "1.234\n"}, 0, []),
    ("a file outside what is read", {"other/a.txt": "1.234\n"}, {}, 0, []),
    # The history is the other place figures live; no third one.
    ("a figure of the history said elsewhere",
     {"bench/HISTORY.md": "# History\n\nIt took 4.321 then.\n", "doc/notes.md": "now 4.321\n"}, {},
     1, ["doc/notes.md:1"]),
    ("a figure of the README in the history", {"bench/HISTORY.md": "It took 1.234 then.\n"}, {},
     0, []),
    ("a figure in a third file of bench/", {"bench/NOTES.md": "It took 1.234 then.\n"}, {},
     1, ["bench/NOTES.md:1"]),
]


class Shapes(unittest.TestCase):
    def test_shapes(self):
        for text, expected in SHAPES:
            with self.subTest(text=text):
                self.assertEqual([written for written, _keys in check.figures(text)], expected)


class Trees(unittest.TestCase):
    def make_tree(self, bench, tracked, untracked):
        top = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", top], check=True)
        subprocess.run(["git", "init", "-q", top], check=True)
        files = dict(tracked)
        files["bench/README.md"] = bench
        for path, text in list(files.items()) + list(untracked.items()):
            os.makedirs(os.path.dirname(os.path.join(top, path)), exist_ok=True)
            with open(os.path.join(top, path), "w", encoding="utf-8") as f:
                f.write(text)
        subprocess.run(["git", "-C", top, "add", "--", *files], check=True)
        return top

    def test_trees(self):
        for name, tracked, untracked, status, places in TREES:
            with self.subTest(name):
                got, out = run_check(self.make_tree(BENCH, tracked, untracked))
                self.assertEqual(got, status, out)
                listed = [line.split(": ", 1)[0] for line in out.splitlines()[:-1]]
                self.assertEqual(listed, places, out)

    def test_allowed_in_one_file(self):
        allowed = [("1.234", "bench/x.sh", "a parameter of bench/x.sh, for this test")]
        for path, status in [("bench/x.sh", 0), ("bench/y.sh", 1)]:
            with self.subTest(path), unittest.mock.patch.object(check, "ALLOWED", allowed):
                got, out = run_check(self.make_tree(BENCH, {path: "# 1.234\n"}, {}))
                self.assertEqual(got, status, out)

    def test_bench_without_figures(self):
        got, out = run_check(self.make_tree("# Benchmarks\n\nNone yet.\n", {}, {}))
        self.assertEqual(got, 1, out)
        self.assertIn("no figures found", out)

    def test_history_alone_holds_figures(self):
        history = {"bench/HISTORY.md": "# History\n\nIt took 4.321 then.\n"}
        for other, status in [({}, 0), ({"census/a.cpp": "// 4.321 of the floor\n"}, 1)]:
            with self.subTest(other=other):
                got, out = run_check(self.make_tree("# Benchmarks\n\nNone yet.\n", history | other, {}))
                self.assertEqual(got, status, out)
                self.assertNotIn("no figures found", out)


if __name__ == "__main__":
    unittest.main()
