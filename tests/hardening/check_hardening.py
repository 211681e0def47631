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
  clash       ELF, x86-64 or s390x: our own code probes its frames larger
              than a page as it makes them (-fstack-clash-protection): it
              holds a probe (x86-64 `or $0x0,(%rsp)`, s390x
              `cg %r0,N(%r15)`), and no single move of the stack pointer
              in it takes more than a page. It fails too if our code no
              longer has a frame that large (the POSIX layer's search for
              a missing directory), whose probes show the option
  clash_option
              ELF: each compile unit of our sources names
              -fstack-clash-protection among its options (DW_AT_producer,
              which GCC records): where GCC assumes a guard larger than
              any frame of ours (aarch64: a 64-KiB one) it probes nothing,
              and the option changes no instruction until a frame grows
  endbr       ELF, x86-64: each function of our code whose address the
              program takes (a function pointer, a callback, main) begins
              with endbr64, the mark -fcf-protection puts where an indirect
              branch may land; the C library's objects carry no such mark,
              so the program's own property note says nothing of ours
  pe:NAME     PE: objdump -p lists NAME among the DllCharacteristics
              (DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA)

Our code is told from the C library's by the debug information: each
address (a call, a probe, a function's start) is resolved with addr2line to
the source it was compiled from.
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


def disassembly(opts):
    """objdump -d of the program, its lines, read once."""
    if not hasattr(opts, "disassembly"):
        opts.disassembly = run([opts.objdump, "-d", "--no-show-raw-insn", opts.program]).splitlines()
    return opts.disassembly


def our_sources(opts, addresses):
    """For each code address (hex, without 0x), the set of our source files
    its code was compiled from: empty where it is the C library's."""
    if not addresses:
        return []
    # -a starts each address's lines with it; -i adds the functions it was
    # inlined into (a checked call is inlined from a C header).
    out = run([opts.addr2line, "-a", "-i", "-e", opts.program] + [f"0x{address}" for address in addresses])
    chains = [chain.splitlines() for chain in re.split(r"^0x[0-9a-f]+\n", out, flags=re.M)[1:]]
    if len(chains) != len(addresses):
        print(f"{opts.addr2line} resolved {len(chains)} of {len(addresses)} addresses")
        sys.exit(2)
    if all(place.startswith("??") for chain in chains for place in chain):
        print(f"{opts.program}: no debug information to tell our code from the C library's")
        sys.exit(2)
    found = []
    for chain in chains:
        sources = {place.split(":", 1)[0].removeprefix("./") for place in chain}
        found.append({source for source in sources if source.startswith(OUR_FOLDERS)})
    return found


def calls_from_our_code(opts):
    """{routine: [source file]} of the calls from our sources to the
    stack-protector's failure routine and to checked C functions."""
    sites = []
    for line in disassembly(opts):
        match = CALL.match(line)
        if match:
            sites.append((match.group(1), match.group(2).lstrip("_")))
    found = {}
    for (_, routine), sources in zip(sites, our_sources(opts, [address for address, _ in sites])):
        if sources:
            found.setdefault(routine, set()).update(sources)
    return found


EM_S390, EM_X86_64 = 22, 62


def elf_machine(program):
    with open(program, "rb") as f:
        header = f.read(20)
    return struct.unpack_from("<H" if header[5] == 1 else ">H", header, 18)[0]


# Per processor: a move of the stack pointer down by a constant, and a
# probe of the stack as -fstack-clash-protection writes it, in objdump's
# words.
STACK_MOVES = {
    EM_X86_64: (re.compile(r"^\s*([0-9a-f]+):\s+sub\s+\$(0x[0-9a-f]+),%rsp$"),
                re.compile(r"^\s*([0-9a-f]+):\s+or[lq]?\s+\$0x0,(?:-?0x[0-9a-f]+)?\(%rsp\)$")),
    EM_S390: (re.compile(r"^\s*([0-9a-f]+):\s+(?:lay\s+%r15,-(\d+)\(%r15\)|ag?hi\s+%r15,-(\d+)|agfi\s+%r15,-(\d+))$"),
              re.compile(r"^\s*([0-9a-f]+):\s+cg\s+%r0,\d+\(%r15\)$")),
}
PAGE = 4096


def frames_probed(opts):
    """(holds, what was seen) for clash."""
    machine = elf_machine(opts.program)
    if machine not in STACK_MOVES:
        print(f"clash: no probe known for ELF machine {machine}")
        sys.exit(2)
    move, probe = STACK_MOVES[machine]
    moves, probes = [], []
    for line in disassembly(opts):
        found = move.match(line)
        if found:
            moves.append((found.group(1), int(next(g for g in found.groups()[1:] if g), 0)))
        elif probe.match(line):
            probes.append(probe.match(line).group(1))
    sources = our_sources(opts, [address for address, _ in moves] + probes)
    ours_moved = [size for (_, size), where in zip(moves, sources) if where]
    ours_probed = sorted(set().union(*[where for where in sources[len(moves):] if where]))
    largest = max(ours_moved, default=0)
    ok = bool(ours_probed) and largest <= PAGE
    probed = f"probes in {', '.join(ours_probed)}" if ours_probed else "no probe in our code"
    return ok, f"{probed}; our largest move of the stack pointer at once {largest} bytes"


def option_recorded(opts, option):
    """(holds, what was seen): each compile unit of our sources names
    `option` among the options GCC records in its DW_AT_producer."""
    units = run([opts.objdump, "--dwarf=info", opts.program]).split("Compilation Unit @")[1:]
    ours = without = 0
    for unit in units:
        # The unit's own attributes come first; a string is given after
        # where it is kept: "DW_AT_name : (indirect line string, offset: 0x25e): census/main.cpp".
        name = re.search(r"DW_AT_name\s*:(.*)$", unit, re.M)
        producer = re.search(r"DW_AT_producer\s*:(.*)$", unit, re.M)
        if not name or not producer:
            continue
        if not name.group(1).rsplit(": ", 1)[-1].strip().removeprefix("./").startswith(OUR_FOLDERS):
            continue
        ours += 1
        without += option not in producer.group(1).split()
    return ours > 0 and without == 0, f"{ours - without} of our {ours} compile units record {option}"


SHF_ALLOC, SHF_EXECINSTR, SHT_NOBITS = 0x2, 0x4, 8


def data_words(program):
    """Every aligned 64-bit word of the program's loaded data, where a
    program that is not position-independent keeps its function pointers
    (ELF64 only)."""
    with open(program, "rb") as f:
        data = f.read()
    order = "<" if data[5] == 1 else ">"
    shoff, = struct.unpack_from(order + "Q", data, 0x28)
    shentsize, shnum = struct.unpack_from(order + "HH", data, 0x3A)
    words = set()
    for i in range(shnum):
        _, kind, flags, _, offset, size, _, _, _, _ = struct.unpack_from(order + "IIQQQQIIQQ", data, shoff + i * shentsize)
        if flags & SHF_ALLOC and not flags & SHF_EXECINSTR and kind != SHT_NOBITS:
            words.update(struct.unpack_from(order + f"{size // 8}Q", data, offset))
    return words


def indirect_targets_marked(opts):
    """(holds, what was seen) for endbr. A function's address is taken where
    the code names it (a lea, or a constant in a program that is not
    position-independent) or the data holds it (a relocation to it, or the
    word itself)."""
    first = {}  # a function's start: its name and its first instruction
    header = re.compile(r"^([0-9a-f]+) <([^>]+)>:$")
    lines = disassembly(opts)
    for i, line in enumerate(lines):
        found = header.match(line)
        if found and i + 1 < len(lines):
            instruction = lines[i + 1].split("\t")
            first[int(found.group(1), 16)] = (found.group(2), instruction[1].split()[0] if len(instruction) > 1 else "")
    taken = set()
    for line in lines:
        for constant, named in re.findall(r"\$0x([0-9a-f]+),|# ([0-9a-f]+) <", line):
            taken.add(int(constant or named, 16))
    # A position-independent program relocates each pointer of its data; in
    # another the word is the address itself. (Only there: in the first the
    # addresses are small, and a constant could pass for one.)
    relocations = subprocess.run([opts.objdump, "-R", opts.program], capture_output=True, text=True).stdout
    relocated = re.findall(r"_RELATIVE\s+\*ABS\*\+0x([0-9a-f]+)$", relocations, re.M)
    if relocated:
        taken.update(int(address, 16) for address in relocated)
    else:
        taken.update(data_words(opts.program))
    targets = sorted(address for address in taken if address in first)
    sources = our_sources(opts, [f"{address:x}" for address in targets])
    ours = [address for address, where in zip(targets, sources) if where]
    unmarked = [first[address][0] for address in ours if first[address][1] != "endbr64"]
    ok = bool(ours) and not unmarked
    seen = f"{len(ours) - len(unmarked)} of the {len(ours)} functions of ours reached through their address begin with endbr64"
    return ok, seen + (": not " + ", ".join(unmarked) if unmarked else "")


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
        elif prop == "clash":
            ok, seen = frames_probed(opts)
        elif prop == "clash_option":
            ok, seen = option_recorded(opts, "-fstack-clash-protection")
        elif prop == "endbr":
            ok, seen = indirect_targets_marked(opts)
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
