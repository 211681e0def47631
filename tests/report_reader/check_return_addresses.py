#!/usr/bin/env python3
"""The report reader (scripts/explain-report) explains a report only with
the program that printed it:

  check_return_addresses.py --objdump OBJDUMP --addr2line ADDR2LINE [--offsets-from BASE]
                            --plain-binutils read|do-not-read
                            [--other-windows-build NAME --other-windows-shift SHIFT]
                            --program COUNT --other-build OTHER -- [EMULATOR...]

COUNT and OTHER are two builds of the same sources whose code lies at other
places (OTHER is count_moved, CMakeLists.txt here says how). Each is run
(through EMULATOR, where the tree has one) on a line with a letter in it,
and each report is explained by its own program. COUNT's report read with
OTHER is refused, with the reader's exit status for that and a message that
says to build the version the report came from; OTHER's read with COUNT is
refused so, or left unresolved where its addresses fall in code that no
debug information covers, never explained. Reports forged from COUNT's,
whose addresses lie in its code but not after the calls the reader looks
for, are refused too.
--offsets-from is the image base that the build's report shows its
addresses as offsets from (64-bit Windows), 0 where it shows them as linked;
OBJDUMP and ADDR2LINE read the program's machine.

With a PATH of plain binutils only (addr2line, objdump, c++filt, as most
distributions name their own, none target-named), COUNT's report is
explained as with the full PATH where those read COUNT's machine
(--plain-binutils read); elsewhere the reader says that it needs ADDR2LINE.
A Windows build is given a report of the other Windows build's kind, NAME:
COUNT's own report with SHIFT added to each address (less the image base
for the 64-bit build's offsets, plus the 32-bit build's image base for its
addresses as linked), as the other build's report would read if its code
lay where COUNT's does; it is refused as NAME's.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "explain-report")
RESOLVED, UNRESOLVED, TOOL_PROBLEM, NOT_THIS_PROGRAM = 0, 1, 6, 7
PLAIN_BINUTILS = ("addr2line", "objdump", "c++filt")
REPORT = re.compile(rb"Runtime error 201 at \$([0-9A-F]{8})\r\n  \$\1\r\n  \$([0-9A-F]{8})\r\n\r\n")
BUILD_IT = "Build the version the report came from"
ERROR_ADDRESS, RETURN_ADDRESS = "The error address $", "The census's return address $"


def report_of(command):
    """The error address and the census's return address of a run that stops
    at a letter, as the report shows them."""
    with tempfile.TemporaryDirectory(prefix="count-return-addresses-") as directory:
        with open(os.path.join(directory, "count.in"), "wb") as f:
            f.write(b"12a3\r\n")
        run = subprocess.run(command, cwd=directory, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    found = REPORT.fullmatch(run.stdout)
    if run.returncode != 201 or not found:
        sys.exit(f"{command[-1]} gave exit status {run.returncode} and {run.stdout!r} {run.stderr!r}, "
                 "not the report of error 201")
    return int(found.group(1), 16), int(found.group(2), 16)


def text(number, error, census_return):
    return f"Runtime error {number} at ${error:08X}\r\n  ${error:08X}\r\n  ${census_return:08X}\r\n\r\n".encode()


def instruction_size(objdump, program, address):
    """The size of the instruction that begins at `address`, which must be
    where one begins (a real return address)."""
    listing = subprocess.run([objdump, "-d", "-z", f"--start-address={address:#x}",
                              f"--stop-address={address + 16:#x}", program],
                             capture_output=True, text=True, check=True).stdout
    lines = [re.fullmatch(r"\s*([0-9a-f]+):\t([0-9a-f ]+?) *(\t.*)?", line) for line in listing.splitlines()]
    lines = [line for line in lines if line]
    if not lines or int(lines[0].group(1), 16) != address:
        sys.exit(f"{objdump} shows no instruction at {address:#x} in {program}:\n{listing}")
    size = len(lines[0].group(2).replace(" ", "")) // 2
    for line in lines[1:]:  # the rest of a long instruction's bytes, on lines of their own
        if line.group(3):
            break
        size += len(line.group(2).replace(" ", "")) // 2
    return size


@dataclass
class Case:
    name: str
    program: str
    report: bytes
    status: int
    says: list = field(default_factory=list)  # each found in what the reader prints on standard error
    # Or it may find an address in no function the debug information knows
    # (exit status 1), provided it names no wrong place for the other.
    or_unresolved: bool = False
    path: str = None  # the PATH the reader runs with, where not the test's own
    # Where it resolves the report, the same answer as with the test's PATH.
    same_answer: bool = False


def cases(programs, reports, next_instruction, args, plain_path):
    count, other = programs
    (error, census_return), (other_error, other_return) = reports
    refused = [BUILD_IT, ERROR_ADDRESS, RETURN_ADDRESS]
    own_report = text(201, error, census_return)
    if args.plain_binutils == "read":
        plain = [Case("explained_with_plain_binutils", count, own_report, RESOLVED, path=plain_path["plain"],
                      same_answer=True)]
    else:
        # objdump takes an ELF file of a machine it does not know, as
        # elf64-little or elf64-big of machine UNKNOWN!, and then cannot
        # disassemble it.
        plain = [Case("plain_binutils_of_another_machine_refused", count, own_report, TOOL_PROBLEM,
                      ["no addr2line on the PATH reads", os.path.basename(args.addr2line)], path=plain_path["plain"]),
                 Case("plain_objdump_of_another_machine_refused", count, own_report, TOOL_PROBLEM,
                      ["no objdump on the PATH reads", "UNKNOWN!", os.path.basename(args.objdump)],
                      path=plain_path["plain_objdump"])]
    other_windows = []
    if args.other_windows_build:
        shift = args.other_windows_shift
        other_windows.append(
            Case("other_windows_builds_report_named", count, text(201, error + shift, census_return + shift),
                 NOT_THIS_PROGRAM, [f"looks like a report of count's {args.other_windows_build} build",
                                    f"as the {args.other_windows_build} build's report shows them"]))
    return plain + other_windows + [
        Case("report_explained_by_its_program", count, text(201, error, census_return), RESOLVED),
        Case("other_builds_report_explained_by_its_program", other, text(201, other_error, other_return),
             RESOLVED),
        # Each address lies where the other build has the code that comes
        # before it in count; for one near the start of its function (main
        # in a build without optimisation), that may be code without debug
        # information: then the other address is the one refused.
        Case("report_refused_by_another_build", other, text(201, error, census_return), NOT_THIS_PROGRAM,
             [BUILD_IT, "is not a return address of it"]),
        # The other build's code lies further on, so its addresses lie further
        # on in count than they should: past the end of a function, maybe,
        # in code that no debug information covers. Such an address is not
        # resolved, and the other, if resolved, refused.
        Case("other_builds_report_not_explained", count, text(201, other_error, other_return), NOT_THIS_PROGRAM,
             [BUILD_IT, "is not a return address of it"], or_unresolved=True),
        # Forged from count's own report: every address lies in its code.
        Case("addresses_after_instructions_that_are_not_calls", count,
             text(201, next_instruction(error), next_instruction(census_return)), NOT_THIS_PROGRAM,
             refused + ["not a call"]),
        Case("addresses_inside_instructions", count, text(201, error - 1, census_return - 1), NOT_THIS_PROGRAM,
             refused + ["no instruction ends there"]),
        Case("addresses_swapped", count, text(201, census_return, error), NOT_THIS_PROGRAM,
             refused + ["a call of census()", "expected: the call of census()",
                        "a call of range_check_failed()", "expected: a call of range_check_failed()"]),
        Case("error_number_of_an_overflow", count, text(215, error, census_return), NOT_THIS_PROGRAM,
             [BUILD_IT, ERROR_ADDRESS, "a call of range_check_failed()",
              "expected: a call of overflow_check_failed()"]),
        Case("error_number_of_an_io_error", count, text(2, error, census_return), NOT_THIS_PROGRAM,
             [BUILD_IT, ERROR_ADDRESS, "a call of range_check_failed()", "expected: a call of io_check()"]),
    ]


def explain(case, path=None):
    env = dict(os.environ, PATH=path) if path else None
    return subprocess.run([sys.executable, READER, "--json", case.program], input=case.report, capture_output=True,
                          env=env, timeout=60)


def check(case):
    run = explain(case, case.path)
    problems = []
    if case.same_answer and run.returncode == RESOLVED:
        with_test_path = explain(case)
        if with_test_path.returncode != RESOLVED or with_test_path.stdout != run.stdout:
            problems.append(f"not the answer the reader gives with the test's PATH (exit status "
                            f"{with_test_path.returncode}):\n{with_test_path.stdout.decode()}"
                            f"{with_test_path.stderr.decode()}")
    if case.or_unresolved and run.returncode == UNRESOLVED:
        roles = {"error": "census()", "return": "main"}
        wrong = [place for place in json.loads(run.stdout)["addresses"]
                 if place["function"] is not None and place["function"] != roles[place["role"]]]
        if wrong:
            problems.append(f"exit status {UNRESOLVED}, but it names wrong places: {wrong}")
    else:
        problems += check_status(case, run)
    if problems:
        print(f"{case.name}: FAILED\n  " + "\n  ".join(problems))
        print(f"  the report:\n{case.report.decode()}  it printed:\n{run.stdout.decode()}{run.stderr.decode()}")
        return False
    print(f"{case.name}: passed" + (" (an address not resolved)" if run.returncode == UNRESOLVED else ""))
    return True


def check_status(case, run):
    problems = []
    if run.returncode != case.status:
        problems.append(f"exit status {run.returncode}, expected {case.status}")
    if case.status == RESOLVED and run.returncode == RESOLVED:
        functions = [place["function"] for place in json.loads(run.stdout)["addresses"]]
        if functions != ["census()", "main"]:
            problems.append(f"the addresses lie in {functions}, not in census() and main")
    if case.status != RESOLVED and run.stdout:
        problems.append("it printed an answer on standard output all the same")
    said = run.stderr.decode()
    return problems + [f"does not say {words!r}" for words in case.says if words not in said]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--addr2line", required=True)
    parser.add_argument("--offsets-from", type=lambda number: int(number, 0), default=0)
    parser.add_argument("--plain-binutils", choices=("read", "do-not-read"), required=True,
                        help="whether the plain binutils read the program's machine")
    parser.add_argument("--other-windows-build", metavar="NAME")
    parser.add_argument("--other-windows-shift", metavar="SHIFT", type=lambda number: int(number, 0), default=0)
    parser.add_argument("--program", required=True)
    parser.add_argument("--other-build", required=True)
    parser.add_argument("emulator", nargs="*")
    args = parser.parse_args(argv)
    programs = [os.path.abspath(args.program), os.path.abspath(args.other_build)]
    reports = [report_of(args.emulator + [program]) for program in programs]
    if reports[0] == reports[1]:
        sys.exit(f"both builds report the addresses {reports[0][0]:08X} and {reports[0][1]:08X}: the other "
                 "build's code has not moved")

    def next_instruction(shown):
        """The place where the instruction that begins at `shown` ends, as the report shows places."""
        return shown + instruction_size(args.objdump, programs[0], shown + args.offsets_from)

    with tempfile.TemporaryDirectory(prefix="count-plain-binutils-") as directory:
        # Plain binutils alone; and the plain objdump beside the addr2line
        # that reads the program.
        paths = {"plain": os.path.join(directory, "plain"), "plain_objdump": os.path.join(directory, "plain_objdump")}
        for path in paths.values():
            os.mkdir(path)
            for tool in PLAIN_BINUTILS:
                found = shutil.which(tool)
                if not found:
                    sys.exit(f"no {tool} on the PATH, which binutils install")
                os.symlink(found, os.path.join(path, tool))
        os.remove(os.path.join(paths["plain_objdump"], "addr2line"))
        os.symlink(args.addr2line, os.path.join(paths["plain_objdump"], os.path.basename(args.addr2line)))
        results = [check(case) for case in cases(programs, reports, next_instruction, args, paths)]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
