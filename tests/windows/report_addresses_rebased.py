#!/usr/bin/env python3
"""count.exe as its own image at the bases Windows gives it:

  report_addresses_rebased.py PROGRAM EMULATOR...

Windows maps a DYNAMIC_BASE program at a new base on every boot, and the
report must not change with it; Wine maps a program at its linked base
only. So this makes copies of PROGRAM for other bases (rebase_image.py: its
relocations applied in the file, the new base in its header), which Wine
maps at their bases as the process's own image, as Windows maps a moved
program: placed by the system's loader, which runs the C runtime's TLS
callbacks and then its entry point. Where each was mapped is what Wine's
loader says (EMULATOR is cmake/wine-run, which lets its loaddll channel
on through COUNT_WINEDEBUG): the copy must be the first module of its
process, at its base; so must PROGRAM be, at its linked base, in the runs
each copy's are held to.

Each copy runs on a line with a letter in it (the report of error 201,
whose addresses are the range check's call and the census's return), with
no count.in (error 2, from the I/O check's call) and on a line of digits
(an answer), and must give what PROGRAM gives at its linked base, byte for
byte: standard output, standard error less Wine's loaddll lines, exit
status and count.out.

The bases are those Windows uses, far from the linked one: never a
multiple of 4 GiB away, which the report's eight digits could not show.
The first process of the 32-bit Wine keeps the lowest addresses for
itself: it hands a program linked there to start.exe, which runs it in a
process of its own, where it is the first module, at its base.
Exit status 0 when every run holds, 1 otherwise.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
import wine_silent_exit  # noqa: E402
import rebase_image  # noqa: E402

# Each base, and why.
BASES = {
    rebase_image.PE32_PLUS: [
        (0x7FF612340000, "high above 4 GiB, where Windows puts a HIGH_ENTROPY_VA program"),
        (0x1FFFE0000, "across the 8 GiB line: the image's first pages below it, the rest above"),
        (0x112340000, "just above 4 GiB, below the linked base"),
    ],
    rebase_image.PE32: [
        (0x10000, "the lowest base there is"),
        (0x7FD00000, "just under 2 GiB, the top of a 32-bit program's space"),
    ],
}
INPUTS = [
    ("a letter", b"12a3\r\n"),
    ("no count.in", None),
    ("a line of digits", b"31415926535897932384626433832795028841971693993751058209749445923\r\n"),
]
# What Wine's loader says of each module it maps, with the thread's number
# first; the process's own image is the first it maps.
LOADED = re.compile(rb'^([0-9a-f]+):trace:loaddll:\w+ Loaded L"(.*)" at ([0-9A-Fa-f]+): (?:native|builtin)\n',
                    re.MULTILINE)
WINE_LOADDLL = "-all,+loaddll"
TIMEOUT = 120


@dataclass
class Run:
    """One run of a program in a fresh directory: what it gave, and what
    Wine's loader said of the modules it mapped."""
    name: str  # the program's file name
    status: int
    stdout: bytes
    stderr: bytes  # less the loader's lines
    count_out: bytes  # None where there is none
    loaded: list  # (thread, path, address) of each module mapped, in order

    def outcome(self):
        return self.status, self.stdout, self.stderr, self.count_out

    def mapped_at(self):
        """The base the loader mapped the program at, as its process's own
        image; or None and why not."""
        ours = [(thread, int(at, 16)) for thread, path, at in self.loaded if file_name(path) == self.name]
        if len(ours) != 1:
            return None, f"Wine's loader names {self.name} {len(ours)} times, not once: {self.loaded}"
        thread, base = ours[0]
        first = next(path for t, path, _ in self.loaded if t == thread)
        if file_name(first) != self.name:
            return None, f"{self.name} is not the first module of its process: {file_name(first)} is"
        return base, None


def file_name(path):
    """The file name of a Windows path as Wine's loader writes it."""
    return path.rsplit(b"\\", 1)[-1].decode(errors="replace")


def run(command, count_in, say):
    """The run of `command` in a fresh directory, with `count_in` as count.in
    (none where None), repeated once on Wine's silent exit."""
    last = None
    with tempfile.TemporaryDirectory(prefix="count-rebased-") as directory:
        if count_in is not None:
            with open(os.path.join(directory, "count.in"), "wb") as f:
                f.write(count_in)

        def attempt():
            nonlocal last
            last = subprocess.run(command, cwd=directory, stdin=subprocess.DEVNULL, capture_output=True,
                                  env=dict(os.environ, COUNT_WINEDEBUG=WINE_LOADDLL), timeout=TIMEOUT)
            wine_silent_exit.check(" ".join(command), last.returncode, last.stdout, LOADED.sub(b"", last.stderr))

        try:
            wine_silent_exit.once_more(attempt, say)
        except wine_silent_exit.SilentExit:
            pass  # it stands as it ended
        out = os.path.join(directory, "count.out")
        count_out = open(out, "rb").read() if os.path.exists(out) else None
    return Run(os.path.basename(command[-1]), last.returncode, last.stdout, LOADED.sub(b"", last.stderr), count_out,
               LOADED.findall(last.stderr))


def describe(outcome):
    status, stdout, stderr, count_out = outcome
    return f"exit status {status}, output {stdout!r}, errors {stderr!r}, count.out {count_out!r}"


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program, emulator = os.path.abspath(argv[0]), argv[1:]
    with open(program, "rb") as f:
        data = f.read()
    image = rebase_image.Image(data)
    bases = BASES[image.magic]
    for base, _ in bases:
        if (base - image.base) % 2 ** 32 == 0:
            print(f"FAILED: {base:#x} is a multiple of 4 GiB from the linked base {image.base:#x}: the report's "
                  "eight digits could not show a wrong base there")
            return 1

    failed = False
    with tempfile.TemporaryDirectory(prefix="count-rebased-copies-") as copies:
        linked = {}
        for what, count_in in INPUTS:
            done = run(emulator + [program], count_in, print)
            at, problem = done.mapped_at()
            if problem or at != image.base:
                print(f"FAILED: {problem or f'mapped at {at:#x}, not at its linked base {image.base:#x}'}")
                return 1
            linked[what] = done.outcome()
            print(f"{done.name} mapped at its linked base {at:#x}, {what}: {describe(linked[what])}")

        for base, why in bases:
            name = f"count-at-{base:x}.exe"
            path = os.path.join(copies, name)
            with open(path, "wb") as f:
                f.write(rebase_image.rebased(data, base))
            shutil.copymode(program, path)
            print(f"\n{name}: {why}")
            for what, count_in in INPUTS:
                done = run(emulator + [path], count_in, print)
                at, problem = done.mapped_at()
                if not problem and at != base:
                    problem = f"mapped at {at:#x}, not at {base:#x}"
                if not problem and done.outcome() != linked[what]:
                    problem = f"{describe(done.outcome())}, where at the linked base: {describe(linked[what])}"
                failed |= bool(problem)
                print(f"  {what}: " + (f"FAILED: {problem}" if problem else
                                        f"mapped at {at:#x} as its process's own image, the same as at the "
                                        "linked base"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
