#!/usr/bin/env python3
"""Runs count.exe, and the OS layer's probe, with no standard handles at all
(tests/windows/no_std_handles.cpp starts them so):

  no_std_handles.py LAUNCHER PROGRAM [EMULATOR...]

- the OS layer takes GetStdHandle's NULL as it comes: the probe's checks hold;
- a run that stops on an error keeps its exit status, though its report
  cannot be written anywhere, and leaves count.out as it was;
- a complete run writes count.out as ever.
Each run that ends with Wine's silent exit (cmake/wine_silent_exit.py) is
repeated once. Exit status 0 when all holds, 1 otherwise.
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
import wine_silent_exit  # noqa: E402


def windows_path(path):
    """Wine's drive Z: is the Linux root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main(argv):
    launcher, program, emulator = argv[0], argv[1], argv[2:]
    problems = []

    def run(directory, *command):
        done = wine_silent_exit.run(emulator + [launcher, "run"] + list(command), say=print, cwd=directory,
                                    timeout=120)
        return done.returncode, done.stdout + done.stderr

    with tempfile.TemporaryDirectory() as directory:
        status, said = run(directory, windows_path(launcher), "probe")
        print(f"probe: exit status {status}")
        if status != 0 or said:
            problems.append(f"the OS layer's probe failed with {status} (see no_std_handles.cpp) {said!r}")

    # (count.in's bytes or None for none, the exit status, count.out after the run)
    cases = [
        (None, 2, None),
        (b"12a3\r\n", 201, None),
        (b"112233\r\n", 0, b"3"),
    ]
    for count_in, expected_status, expected_out in cases:
        with tempfile.TemporaryDirectory() as directory:
            if count_in is not None:
                with open(os.path.join(directory, "count.in"), "wb") as f:
                    f.write(count_in)
            status, said = run(directory, windows_path(program))
            out_path = os.path.join(directory, "count.out")
            count_out = open(out_path, "rb").read() if os.path.exists(out_path) else None
            print(f"count.in {count_in!r}: exit status {status}, count.out {count_out!r}")
            if status != expected_status:
                problems.append(f"count.in {count_in!r}: exit status {status}, not {expected_status}")
            if count_out != expected_out:
                problems.append(f"count.in {count_in!r}: count.out {count_out!r}, not {expected_out!r}")
            if said:
                problems.append(f"count.in {count_in!r}: something reached the launcher's streams: {said!r}")
    for problem in problems:
        print("FAILED:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
