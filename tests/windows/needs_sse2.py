#!/usr/bin/env python3
"""Checks that the 32-bit count.exe, built for SSE2, tells a processor
without it so (os/sse2_check_win32.cpp) instead of crashing:

  needs_sse2.py --objdump OBJDUMP --addr2line ADDR2LINE --program EXE
                --cpu MODEL -- EMULATOR...

- in the program, by its code: no instruction with an SSE register lies in
  code that is not ours (the C runtime's start-up and the libraries, which
  run before our constructors), and the constructors run up to our check,
  the check included, have none either; so the check runs before any SSE
  instruction;
- run under Wine on QEMU posing as MODEL, a processor without SSE2 (its
  environment variable QEMU_CPU): the program writes its one line to
  standard error, nothing to standard output, leaves count.out alone and
  ends with STATUS_ILLEGAL_INSTRUCTION (0xC000001D; its low byte, 29, is
  what the exit status of the process under Wine keeps).
The check asks Windows (IsProcessorFeaturePresent), and Wine answers from
the processor its server was started on, not the one the program runs on.
So EMULATOR runs Wine in a prefix of this test's own (cmake/wine-run DIR
...), whose server is stopped before the run, started by it on MODEL, and
stopped after it (EMULATOR --stop).
Exit status 0 when all holds, 1 otherwise.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

ILLEGAL_INSTRUCTION = 0xC000001D
LINE = "count needs a processor with SSE2 (Pentium 4, Athlon 64 or later)\r\n"
CHECK = "require_sse2"
SSE_REGISTER = re.compile(r"%[xy]mm[0-9]")


def functions_with_sse(objdump, program):
    """{address: name} of the functions that use an SSE register."""
    out = subprocess.run([objdump, "-d", "--no-show-raw-insn", program], capture_output=True, text=True,
                         check=True).stdout
    found, current = {}, None
    for line in out.splitlines():
        header = re.fullmatch(r"([0-9a-f]+) <(.*)>:", line)
        if header:
            current = (int(header.group(1), 16), header.group(2))
        elif current and SSE_REGISTER.search(line):
            found[current[0]] = current[1]
    return found


def constructors_in_run_order(objdump, nm, program):
    """The addresses of the constructors, in the order the C runtime calls
    them: its __CTOR_LIST__ is a count (or -1), the addresses, then 0, and
    __do_global_ctors calls them from the last to the first."""
    symbols = subprocess.run([nm, program], capture_output=True, text=True, check=True).stdout
    start = int(re.search(r"^([0-9a-f]+) T __CTOR_LIST__$", symbols, re.M).group(1), 16)
    dump = subprocess.run([objdump, "-s", f"--start-address={start:#x}", f"--stop-address={start + 256:#x}",
                           program], capture_output=True, text=True, check=True).stdout
    words = []
    for line in dump.splitlines():
        fields = re.fullmatch(r" ([0-9a-f]+) ((?:[0-9a-f]{8} ?){1,4}) .*", line)
        if fields:
            words += [int.from_bytes(bytes.fromhex(w), "little") for w in fields.group(2).split()]
    listed = words[1:words.index(0, 1)]
    return list(reversed(listed))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--addr2line", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--cpu", required=True)
    parser.add_argument("emulator", nargs="*")
    args = parser.parse_args(argv)
    problems = []

    # Our sources are named from the top of the clone ("./census/...", the
    # build's prefix maps); the libraries' by their own builds, or not at all.
    sse = functions_with_sse(args.objdump, args.program)
    where = subprocess.run([args.addr2line, "-e", args.program] + [f"{a:#x}" for a in sse], capture_output=True,
                           text=True, check=True).stdout.split("\n")
    ours = {}
    for (address, name), place in zip(sse.items(), where):
        ours[address] = place.startswith("./")
        print(f"SSE registers in {name} ({place})")
        if not ours[address]:
            problems.append(f"{name}, not our code, uses SSE registers: it may run before the check")
    if not sse:
        problems.append("no code uses SSE registers: is the program built for SSE2?")

    order = constructors_in_run_order(args.objdump, args.nm, args.program)
    names = dict(re.findall(r"^([0-9a-f]+) <(.*)>:", subprocess.run(
        [args.objdump, "-d", "--no-show-raw-insn", args.program], capture_output=True, text=True,
        check=True).stdout, re.M))
    named = [names.get(f"{a:08x}", f"{a:#x}") for a in order]
    print("constructors in the order run:", ", ".join(named))
    checks = [i for i, name in enumerate(named) if CHECK in name]
    if not checks:
        problems.append(f"no constructor {CHECK}")
    else:
        for address, name in zip(order[:checks[0] + 1], named):
            if address in sse:
                problems.append(f"{name} runs before the check is done and uses SSE registers")

    on_model = dict(os.environ, QEMU_CPU=args.cpu)
    stop = args.emulator + ["--stop"]
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "count.in"), "wb") as f:
            f.write(b"1223\r\n")
        subprocess.run(stop, env=on_model, check=True, timeout=60)
        try:
            run = subprocess.run(args.emulator + [os.path.abspath(args.program)], cwd=directory,
                                 capture_output=True, env=on_model, timeout=600)
        finally:
            subprocess.run(stop, env=on_model, check=True, timeout=60)
        made = os.path.exists(os.path.join(directory, "count.out"))
    print(f"on {args.cpu}: exit status {run.returncode}, standard output {run.stdout!r}, "
          f"standard error {run.stderr!r}")
    if run.returncode not in (ILLEGAL_INSTRUCTION, ILLEGAL_INSTRUCTION & 0xFF):
        problems.append(f"the run did not end with {ILLEGAL_INSTRUCTION:#x}")
    if run.stderr.decode(errors="replace") != LINE:
        problems.append(f"standard error is not the line {LINE!r}")
    if run.stdout:
        problems.append("standard output is not empty")
    if made:
        problems.append("count.out was made")

    for problem in problems:
        print("FAILED:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
