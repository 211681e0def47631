#!/usr/bin/env python3
"""Checks that a built count keeps the hardening doc/DEVELOPING.md promises
(its table "Hardening"), from the linked program itself.

  check_hardening.py --program EXE --objdump OBJDUMP --addr2line ADDR2LINE
                     [--checksec CHECKSEC] [--tracer COMMAND] [--expect PROPERTY]...

PROPERTY is one of
  relro       ELF: checksec finds RELRO (partial or full)
  full_relro  ELF: checksec finds full RELRO (-z relro -z now, in a program
              with a dynamic section to say so: a position-independent one)
  pie         ELF: checksec finds a position-independent executable
  relro_applied
              ELF: a run makes the RELRO segment's pages read-only (an
              mprotect of their size with PROT_READ, seen by --tracer, a
              command that prints the run's system calls to standard error
              as strace does): a static program has no loader to do it,
              and checksec reads only the flags
  nx          ELF: checksec finds the stack not executable
  canary      our own code (census/, channel/, checks/, os/) calls the
              stack-protector's failure routine: a static C library brings
              its own canaries, so checksec's "Canary found" says nothing
              of ours
  fortify     our own code calls a checked C library function (*_chk)
  pe:NAME     PE: objdump -p lists NAME among the DllCharacteristics
              (DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA)

Our code is told from the C library's by the debug information: each call
site is resolved with addr2line to the source it was compiled from.
Exit status: 0 every property holds, 1 one does not, 2 it cannot be told.
"""

import argparse
import json
import os
import re
import shlex
import struct
import subprocess
import sys
import tempfile

OUR_FOLDERS = ("census/", "channel/", "checks/", "os/")
# A call (or the jump of a tail call) to the routine, in objdump's words on
# every processor we build for: call, jmp, bl, b, brasl, jg.
CALL = re.compile(r"^\s*([0-9a-f]+):\s.*<(_*__stack_chk_fail|_*__\w+_chk)(@plt)?>\s*$")


def run(command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def calls_from_our_code(opts):
    """{routine: [source file]} of the calls from our sources to the
    stack-protector's failure routine and to checked C functions."""
    sites = []
    for line in run([opts.objdump, "-d", "--no-show-raw-insn", opts.program]).splitlines():
        match = CALL.match(line)
        if match:
            sites.append((match.group(1), match.group(2).lstrip("_")))
    if not sites:
        return {}
    # -a starts each site's lines with its address; -i adds the functions
    # it was inlined into (a checked call is inlined from a C header).
    out = run([opts.addr2line, "-a", "-i", "-e", opts.program] + [f"0x{address}" for address, _ in sites])
    chains = [chain.splitlines() for chain in re.split(r"^0x[0-9a-f]+\n", out, flags=re.M)[1:]]
    if len(chains) != len(sites):
        print(f"{opts.addr2line} resolved {len(chains)} of {len(sites)} call sites")
        sys.exit(2)
    if all(place.startswith("??") for chain in chains for place in chain):
        print(f"{opts.program}: no debug information to tell our code from the C library's")
        sys.exit(2)
    found = {}
    for (_, routine), chain in zip(sites, chains):
        for place in chain:
            source = place.split(":", 1)[0].removeprefix("./")
            if source.startswith(OUR_FOLDERS):
                found.setdefault(routine, set()).add(source)
    return found


PT_GNU_RELRO = 0x6474E552


def relro_pages(program):
    """The bytes of whole pages (4 KiB) that the program's RELRO segment
    covers, as a loader protects them, or None without one (ELF64 only)."""
    with open(program, "rb") as f:
        data = f.read()
    order = "<" if data[5] == 1 else ">"
    phoff, = struct.unpack_from(order + "Q", data, 0x20)
    phentsize, phnum = struct.unpack_from(order + "HH", data, 0x36)
    for i in range(phnum):
        p_type, _, _, vaddr, _, _, memsz, _ = struct.unpack_from(order + "IIQQQQQQ", data, phoff + i * phentsize)
        if p_type == PT_GNU_RELRO:
            return ((vaddr + memsz) & ~0xFFF) - (vaddr & ~0xFFF)
    return None


def relro_applied(opts):
    """(holds, what was seen): a run of the program in an empty folder
    (count.in missing: the set-up runs all the same)."""
    size = relro_pages(opts.program)
    if not size:
        return False, "no RELRO segment of a page or more"
    with tempfile.TemporaryDirectory() as directory:
        run = subprocess.run(shlex.split(opts.tracer) + [os.path.abspath(opts.program)], cwd=directory, capture_output=True,
                             text=True, timeout=60)
    calls = re.findall(r"mprotect\((0x[0-9a-f]+), ?(\d+), ?PROT_READ\) += 0", run.stderr)
    ok = any(int(length) == size for _, length in calls)
    return ok, f"{len(calls)} mprotect(PROT_READ) seen, {'one' if ok else 'none'} of the {size} bytes of RELRO"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--addr2line", required=True)
    parser.add_argument("--checksec")
    parser.add_argument("--tracer")
    parser.add_argument("--expect", action="append", default=[])
    opts = parser.parse_args(argv)

    checksec = None
    if any(p in ("relro", "full_relro", "nx", "pie") for p in opts.expect):
        if not opts.checksec:
            print("relro, full_relro, nx and pie are read by checksec: give --checksec")
            return 2
        report = json.loads(run([opts.checksec, "--format=json", f"--file={opts.program}"]))
        checksec = next(iter(report.values()))
    calls = calls_from_our_code(opts) if {"canary", "fortify"} & set(opts.expect) else {}
    characteristics = []
    if any(p.startswith("pe:") for p in opts.expect):
        headers = run([opts.objdump, "-p", opts.program])
        block = re.search(r"^DllCharacteristics\s+[0-9a-fA-F]+\n((?:\t\t.*\n)*)", headers, re.M)
        characteristics = block.group(1).split() if block else []

    failed = False
    for prop in opts.expect:
        if prop == "relro":
            ok, seen = checksec["relro"] in ("partial", "full"), f"checksec: relro {checksec['relro']}"
        elif prop == "full_relro":
            ok, seen = checksec["relro"] == "full", f"checksec: relro {checksec['relro']}"
        elif prop == "pie":
            ok, seen = checksec["pie"] == "yes", f"checksec: pie {checksec['pie']}"
        elif prop == "relro_applied":
            if not opts.tracer:
                print("relro_applied needs --tracer")
                return 2
            ok, seen = relro_applied(opts)
        elif prop == "nx":
            ok, seen = checksec["nx"] == "yes", f"checksec: nx {checksec['nx']}"
        elif prop == "canary":
            sources = sorted(calls.get("stack_chk_fail", []))
            ok, seen = bool(sources), "stack_chk_fail called from " + (", ".join(sources) or "none of our code")
        elif prop == "fortify":
            checked = sorted(r for r in calls if r != "stack_chk_fail")
            ok, seen = bool(checked), "checked C functions called: " + (", ".join(checked) or "none")
        elif prop.startswith("pe:"):
            ok, seen = prop[3:] in characteristics, "DllCharacteristics: " + (" ".join(characteristics) or "none")
        else:
            print(f"unknown property {prop}")
            return 2
        print(f"{'holds ' if ok else 'LOST  '} {prop:<20} {seen}")
        failed |= not ok
    if failed:
        print(f"{opts.program} lost hardening that doc/DEVELOPING.md's table promises")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
