#!/usr/bin/env python3
"""What the report reader (scripts/explain-report) accepts and what it
refuses, with a report from a run of the built count:

  check_reader.py --program PATH [--strip STRIP] [--nm NM] [--addr2line ADDR2LINE]

The black-box cases address_of_* resolve real reports through the reader in
every build tree; this holds the reader to its input rules and its refusals,
each with its exit status and a message that says what is wrong.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "explain-report")
RESOLVED, UNRESOLVED, NOT_A_REPORT, BAD_FILE, NO_DEBUG_INFO, TOOL_PROBLEM = 0, 1, 3, 4, 5, 6


@dataclass
class Case:
    name: str
    status: int
    says: str  # found in what the reader prints (standard error for a refusal)
    stdin: bytes = b""
    args: list = field(default_factory=list)  # {exe}, {dir}, {stripped}, {report} are filled in
    path: str = None  # the only folder the tools are looked for in, from those below


def report_of(program):
    """The report of a run that stops at a letter."""
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "count.in"), "wb") as f:
            f.write(b"12a3\r\n")
        run = subprocess.run([program], cwd=directory, capture_output=True, timeout=60)
    if run.returncode != 201:
        sys.exit(f"count stopped with {run.returncode}, not 201: {run.stdout!r} {run.stderr!r}")
    return run.stdout


# The C library's start-up code, in the order looked for: glibc's _init has
# no debug information; musl's (crti.o, from assembly) has, its
# __libc_start_main has none.
START_UP = ("_init", "__libc_start_main")


def start_up_code(nm, addr2line, program):
    """An address as a report gives it (a return address: the reader looks up
    the byte before it) that lies in the C library's start-up code where no
    debug information covers it, as 8 hex digits."""
    symbols = subprocess.run([nm, "--defined-only", program], capture_output=True, text=True, check=True)
    found = {}
    for line in symbols.stdout.splitlines():
        value, kind, name = line.split()
        if name in START_UP and kind in "Tt":
            found[name] = int(value, 16)
    for name in (name for name in START_UP if name in found):
        place = subprocess.run([addr2line, "-e", program, f"{found[name]:#x}"], capture_output=True, text=True,
                               check=True).stdout
        if place.startswith("??"):
            return f"{found[name] + 1:08X}"
    sys.exit(f"{program} has none of {', '.join(START_UP)} without debug information")


def cases(report, init):
    lines = report.decode().split("\r\n")  # the three lines and two empty ones
    error, _, caller = (line.split("$")[1] for line in lines[:3])
    # As a mail client may pass it on: LF line ends, blank lines around,
    # indented, trailing blanks, a no-break space, or all on one line.
    mailed = f"\n\n  {lines[0]}  \n\t{lines[1].strip()}\n\u00a0{lines[2]}\n\n\n".encode()
    reflowed = " ".join(lines).encode()
    return [
        Case("mailed_report_from_standard_input", RESOLVED, "census()", stdin=mailed, args=["{exe}"]),
        Case("reflowed_into_one_line", RESOLVED, "census()", stdin=reflowed, args=["{exe}"]),
        Case("report_file_and_build_tree", RESOLVED, "census()", args=["{dir}", "{report}"]),
        Case("empty_input", NOT_A_REPORT, "the input is empty", args=["{exe}"]),
        Case("other_text", NOT_A_REPORT, "Runtime error 201 at $", stdin=b"Segmentation fault\n",
             args=["{exe}"]),
        Case("third_line_missing", NOT_A_REPORT, "where a report has three addresses",
             stdin="\r\n".join(lines[:2]).encode(), args=["{exe}"]),
        Case("address_of_seven_digits", NOT_A_REPORT, "8 hex digits",
             stdin=f"{lines[0]}\n{lines[1]}\n  ${caller[1:]}\n".encode(), args=["{exe}"]),
        Case("second_line_another_address", NOT_A_REPORT, "does not repeat the error address",
             stdin=f"{lines[0]}\n  ${caller}\n  ${caller}\n".encode(), args=["{exe}"]),
        Case("stripped_executable", NO_DEBUG_INFO, "Debian package's count is stripped", stdin=report,
             args=["{stripped}"]),
        Case("missing_executable", BAD_FILE, "No such file", stdin=report, args=["{dir}/nothing"]),
        Case("missing_report_file", BAD_FILE, "No such file", args=["{exe}", "{dir}/nothing"]),
        Case("tree_without_count", BAD_FILE, "neither count nor count.exe", stdin=report,
             args=["{dir}/empty"]),
        Case("not_an_executable", BAD_FILE, "neither an ELF nor a Windows executable", stdin=report,
             args=["{report}"]),
        Case("addr2line_missing", TOOL_PROBLEM, "Debian package binutils-x86-64-linux-gnu", stdin=report,
             args=["{exe}"], path="empty"),
        # addr2line alone: the address is resolved, but the call before it
        # cannot be looked at.
        Case("objdump_missing", TOOL_PROBLEM, "neither x86_64-linux-gnu-objdump nor objdump is on the PATH; "
             "install x86_64-linux-gnu-objdump, which the Debian package binutils-x86-64-linux-gnu holds",
             stdin=report, args=["{exe}"], path="addr2line_only"),
        # Never shown as a function: the address lies before any code.
        Case("address_outside_the_code", UNRESOLVED, "Not resolved: it is not in the executable's code",
             stdin=f"Runtime error 2 at $00000010\n  $00000010\n  ${caller}\n".encode(), args=["{exe}"]),
        # C library start-up code, with a symbol but no debug information:
        # addr2line names the nearest symbol below any such address, however
        # far that one ends before it. The error address is the report's own,
        # with its number, so that it follows the call it must.
        Case("address_without_debug_information", UNRESOLVED, "no debug information covers it",
             stdin=f"Runtime error 201 at ${error}\n  ${error}\n  ${init}\n".encode(), args=["{exe}"]),
    ]


def run(case, places, json_mode=False):
    args = [arg.format(**places) for arg in case.args]
    env = dict(os.environ, PATH=places[case.path]) if case.path else None
    return subprocess.run([sys.executable, READER] + (["--json"] if json_mode else []) + args,
                          input=case.stdin, capture_output=True, env=env, timeout=60)


def check(case, places, resolved_as):
    result = run(case, places)
    said = (result.stdout if case.status in (RESOLVED, UNRESOLVED) else result.stderr).decode()
    problems = []
    if result.returncode != case.status:
        problems.append(f"exit status {result.returncode}, expected {case.status}")
    if case.says not in said:
        problems.append(f"does not say {case.says!r}")
    if problems or case.status not in (RESOLVED, UNRESOLVED):
        pass
    elif case.status == RESOLVED:
        got = json.loads(run(case, places, json_mode=True).stdout)["addresses"]
        if got != resolved_as:
            problems.append(f"resolves to {got}, not as the report as printed does: {resolved_as}")
    else:
        got = json.loads(run(case, places, json_mode=True).stdout)["addresses"]
        unresolved = [place for place in got if place["function"] is None and place["problem"]]
        if len(unresolved) != 1 or unresolved[0]["frames"]:
            problems.append(f"--json does not give just one address as unresolved, with no frames: {got}")
        if said.count("It lies in") != 1:
            problems.append("does not name a function for just the one address that has one")
    if problems:
        print(f"{case.name}: FAILED\n  " + "\n  ".join(problems))
        print(f"  it printed:\n{result.stdout.decode()}{result.stderr.decode()}")
        return False
    print(f"{case.name}: passed")
    return True


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the built count")
    parser.add_argument("--strip", default="strip")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--addr2line", default="addr2line")
    args = parser.parse_args(argv)
    program = os.path.abspath(args.program)
    report = report_of(program)
    with tempfile.TemporaryDirectory() as directory:
        places = {"exe": os.path.join(directory, "count"), "dir": directory,
                  "stripped": os.path.join(directory, "count.stripped"),
                  "report": os.path.join(directory, "report"), "empty": os.path.join(directory, "empty"),
                  "addr2line_only": os.path.join(directory, "addr2line_only")}
        shutil.copy2(program, places["exe"])
        shutil.copy2(program, places["stripped"])
        subprocess.run([args.strip, places["stripped"]], check=True)
        with open(places["report"], "wb") as f:
            f.write(report)
        os.mkdir(places["empty"])
        os.mkdir(places["addr2line_only"])
        addr2line = shutil.which("x86_64-linux-gnu-addr2line")
        if not addr2line:
            sys.exit("no x86_64-linux-gnu-addr2line, which the reader runs for this program")
        os.symlink(addr2line, os.path.join(places["addr2line_only"], "x86_64-linux-gnu-addr2line"))
        as_printed = run(Case("", RESOLVED, "", stdin=report, args=["{exe}"]), places, json_mode=True)
        if as_printed.returncode != RESOLVED:
            sys.exit(f"the reader does not resolve the report as printed: {as_printed.stderr.decode()}")
        resolved_as = json.loads(as_printed.stdout)["addresses"]
        results = [check(case, places, resolved_as) for case in cases(report, start_up_code(args.nm, args.addr2line, program))]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
