#!/usr/bin/env python3
"""What cmake/wine_silent_exit.py repeats, and what it leaves alone, with
shell commands that end as Wine's silent exit does, or nearly:

  silent_exit_test.py

A command is repeated once on exit status 1 with nothing on standard output
or error, and on nothing else; the second run is what the caller gets, and
a third is never made. Run as a program (cmake/wine-run --retry), it passes
the output and the status on and says on standard error what it repeated.
"""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = os.path.join(HERE, "..", "..", "cmake", "wine_silent_exit.py")
sys.path.insert(0, os.path.dirname(MODULE))
import wine_silent_exit  # noqa: E402


def script(first, then):
    """A command that counts its runs in the file `runs` of the current
    directory and runs the shell text `first` the first time, `then` after."""
    return ["sh", "-c", f'echo >>runs; if [ "$(wc -l <runs)" -eq 1 ]; then {first}; else {then}; fi']


class Run(unittest.TestCase):
    def run_script(self, first, then="echo second; exit 0"):
        """The run that wine_silent_exit.run() gives back, how many runs
        there were, and what it said."""
        said = []
        with tempfile.TemporaryDirectory() as directory:
            done = wine_silent_exit.run(script(first, then), say=said.append, cwd=directory)
            with open(os.path.join(directory, "runs")) as f:
                return done, len(f.readlines()), said

    def test_silent_exit_is_run_once_more_and_said(self):
        done, runs, said = self.run_script("exit 1")
        self.assertEqual((done.returncode, done.stdout, runs), (0, b"second\n", 2))
        self.assertEqual(len(said), 1)
        self.assertIn("exit status 1 and no output at all", said[0])

    def test_twice_is_not_run_a_third_time(self):
        done, runs, said = self.run_script("exit 1", "exit 1")
        self.assertEqual((done.returncode, done.stdout, done.stderr, runs, len(said)), (1, b"", b"", 2, 1))

    def test_other_ends_stand(self):
        cases = {
            "output": "echo something; exit 1",
            "error output": "echo something >&2; exit 1",
            "another status": "exit 2",
            "a success": "exit 0",
            "a signal": "kill -TERM $$",
        }
        for what, first in cases.items():
            with self.subTest(what):
                done, runs, said = self.run_script(first)
                self.assertEqual((runs, said), (1, []))
                self.assertNotEqual(done.stdout, b"second\n")


class Check(unittest.TestCase):
    def test_only_status_1_with_nothing_seen(self):
        with self.assertRaises(wine_silent_exit.SilentExit):
            wine_silent_exit.check("x", 1, b"", b"")
        with self.assertRaises(wine_silent_exit.SilentExit):
            wine_silent_exit.check("x", 1, None, b"")  # standard output not seen: status and stderr decide
        for status, out, err in ((1, b"r", b""), (1, None, b"e"), (0, b"", b""), (201, None, b""), (None, b"", b"")):
            with self.subTest(status=status, out=out, err=err):
                wine_silent_exit.check("x", status, out, err)

    def test_once_more_repeats_the_whole_attempt_once(self):
        calls = []

        def attempt():
            calls.append(len(calls))
            wine_silent_exit.check("the attempt", 1, b"", b"")

        said = []
        with self.assertRaises(wine_silent_exit.SilentExit):
            wine_silent_exit.once_more(attempt, say=said.append)
        self.assertEqual(calls, [0, 1])
        self.assertEqual(len(said), 1)
        self.assertTrue(said[0].startswith("the attempt ended"), said[0])


class AsAProgram(unittest.TestCase):
    def test_passes_output_and_status_on(self):
        with tempfile.TemporaryDirectory() as directory:
            done = subprocess.run([sys.executable, MODULE] + script("exit 1", "echo out; echo err >&2; exit 201"),
                                  cwd=directory, capture_output=True)
        self.assertEqual(done.returncode, 201)
        self.assertEqual(done.stdout, b"out\n")
        lines = done.stderr.decode().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0].startswith("wine-run: ") and "once more" in lines[0], lines[0])
        self.assertEqual(lines[1], "err")

    def test_a_signal_is_told_as_a_shell_tells_it(self):
        done = subprocess.run([sys.executable, MODULE, "sh", "-c", "kill -TERM $$"], capture_output=True)
        self.assertEqual((done.returncode, done.stderr), (128 + 15, b""))


if __name__ == "__main__":
    unittest.main()
