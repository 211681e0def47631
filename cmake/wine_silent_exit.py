#!/usr/bin/env python3
"""Wine's silent exit, and the one place where a run that meets it is
repeated.

Now and then a program run under Wine ends with exit status 1 and nothing
at all on standard output or standard error, whatever the program (how
often: bench/README.md, "Test and build tools"). Every test of a Windows
tree repeats a run that ends so once, through this file, and says so; the
same outcome twice in a row is a failure like any other. Nothing else is
repeated: a run that printed anything, or ended with another status, stands.

The callers keep the standard streams they need: the black-box suite runs
count.exe with standard output on a pipe, a file, /dev/full or a broken
pipe, so this file cannot capture the output for everyone. A caller runs
the program its own way, hands what came out to check(), which raises
SilentExit on that outcome, and lets once_more() repeat its whole attempt.
For callers to which the kind of the streams makes no difference, run()
captures the output itself; as a program,

  wine_silent_exit.py COMMAND [ARGS...]

it runs COMMAND so and then passes its output and exit status on
(cmake/wine-run --retry, the tests' emulator).
"""

import shlex
import subprocess
import sys

STATUS = 1


class SilentExit(Exception):
    """A run under Wine that ended with status 1 and no output at all; the
    exception's text names what was run."""


def check(what, status, stdout, stderr):
    """Raises SilentExit if the run of `what` ended with Wine's silent exit.
    `stdout` is None where the caller cannot see what the program wrote (a
    full device, a broken pipe): then the status and standard error decide."""
    if status == STATUS and not stdout and not stderr:
        raise SilentExit(what)


def once_more(attempt, say):
    """Returns attempt(); if that raised SilentExit, says so through say()
    and returns attempt() again, whose SilentExit goes to the caller."""
    try:
        return attempt()
    except SilentExit as silent:
        say(f"{silent} ended with exit status {STATUS} and no output at all, a known Wine fault; "
            "running it once more")
    return attempt()


def run(command, say, **options):
    """subprocess.run(command) with its output captured, run once more on
    Wine's silent exit. Returns the last run as it ended."""
    last = None

    def attempt():
        nonlocal last
        last = subprocess.run(command, capture_output=True, **options)
        check(shlex.join(str(word) for word in command), last.returncode, last.stdout, last.stderr)
        return last

    try:
        return once_more(attempt, say)
    except SilentExit:
        return last


def main(command):
    if not command:
        print(__doc__, file=sys.stderr)
        return 125
    done = run(command, say=lambda text: print(f"wine-run: {text}", file=sys.stderr, flush=True))
    sys.stdout.buffer.write(done.stdout)
    sys.stdout.flush()
    sys.stderr.buffer.write(done.stderr)
    sys.stderr.flush()
    # A signal's end is told as a shell tells it.
    return done.returncode if done.returncode >= 0 else 128 - done.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
