#!/usr/bin/env python3
"""Checks that a linked count is the program its tree is meant to ship, read
from the file alone with the toolchain's binutils:

  check_program.py elf READELF PROGRAM CLASS DATA MACHINE
      a static position-independent ELF executable (on musl, cmake/musl.cmake)
      of readelf's CLASS (ELF64), DATA (little endian, big endian) and
      MACHINE (AArch64, IBM S/390, ...), so that a tree that silently built
      for the host, or at a fixed address, fails;
  check_program.py pe OBJDUMP PROGRAM FORMAT ARCH MAGIC
      a Windows console program of objdump's FORMAT (pei-i386, pei-x86-64),
      ARCH (i386, i386:x86-64) and optional-header MAGIC (010b, 020b) that
      imports no DLL but the two the README promises, KERNEL32.dll and
      msvcrt.dll;
  check_program.py avx-off-stack OBJDUMP PROGRAM
      AVX code present (the AVX2 digit counter), and no AVX register stored
      to or loaded from the stack: GCC cannot align the stack to 32 bytes on
      64-bit Windows, so a spilled AVX register would go to a misaligned
      slot and fault. The counter is written to need no spills
      (census/digit_counter_by_32.cpp); this holds the build to it;
  check_program.py no-cpu-indicator NM PROGRAM
      an x86 program that does not link libgcc's table of processor
      features (__cpu_indicator_init, a constructor that asks CPUID leaf
      after leaf before main in every run, and __cpu_model, the table it fills,
      which __builtin_cpu_supports reads), read from its symbol table,
      which must hold the census.

Prints what it found; exit status 0 when all holds, 1 otherwise.
"""

import re
import subprocess
import sys

# The README promises these two, which every Windows has; ucrtbase.dll and
# the api-ms-win-* sets came with Windows 10, and the older Windows the
# manifest names (Vista to 8) have them only with an update. Windows finds
# a DLL by its name in any case, so the case is not compared.
PROMISED_DLLS = ("KERNEL32.dll", "msvcrt.dll")


def output_of(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def field(text, name):
    """The value of readelf's `  Name: value` line."""
    found = re.search(rf"^\s*{re.escape(name)}:\s+(.*?)\s*$", text, re.MULTILINE)
    return found.group(1) if found else None


def check_elf(readelf, program, elf_class, data, machine):
    header = output_of(readelf, "-h", "-l", program)
    problems = []
    if field(header, "Class") != elf_class:
        problems.append(f"not {elf_class}: {field(header, 'Class')}")
    if data not in (field(header, "Data") or ""):
        problems.append(f"not {data}: {field(header, 'Data')}")
    if field(header, "Machine") != machine:
        problems.append(f"not for {machine}: {field(header, 'Machine')}")
    if not (field(header, "Type") or "").startswith("DYN (Position-Independent Executable"):
        problems.append(f"not a position-independent executable: {field(header, 'Type')}")
    if re.search(r"^\s*INTERP\b", header, re.MULTILINE):
        problems.append("not static: it names a program interpreter")
    if not problems:
        print(f"{program}: {elf_class}, {data}, {machine}, static-PIE")
    return problems


def check_pe(objdump, program, pe_format, arch, magic):
    problems = []
    headers = output_of(objdump, "-f", program)
    if not re.search(rf"file format {re.escape(pe_format)}$", headers, re.MULTILINE):
        problems.append(f"not {pe_format}")
    if not re.search(rf"^architecture: {re.escape(arch)},", headers, re.MULTILINE):
        problems.append(f"not for {arch}")
    headers = output_of(objdump, "-p", program)
    if not re.search(rf"^Magic\s+{magic}\b", headers, re.MULTILINE):
        problems.append(f"magic is not {magic}")
    if not re.search(r"^Subsystem\s+00000003\b", headers, re.MULTILINE):
        problems.append("not a console program")
    dlls = re.findall(r"DLL Name: (\S+)", headers)
    others = [dll for dll in dlls if dll.lower() not in (promised.lower() for promised in PROMISED_DLLS)]
    if not dlls:
        problems.append("imports no DLL at all (the import table was not read)")
    if others:
        problems.append(f"imports DLLs beyond {' and '.join(PROMISED_DLLS)}: " + " ".join(others))
    if not problems:
        print(f"{program}: {pe_format}, {arch}, console, imports {' '.join(dlls)}")
    return problems


def check_avx_off_stack(objdump, program):
    listing = [line for line in output_of(objdump, "-d", "--no-show-raw-insn", program).splitlines()
               if "%ymm" in line]
    if not listing:
        return ["no AVX code found (the AVX2 digit counter is missing)"]
    on_stack = [line for line in listing if re.search(r"\(%[re]?(sp|bp)\)", line)]
    if on_stack:
        return ["AVX registers are stored on the stack:"] + on_stack
    print(f"{program}: {len(listing)} AVX instructions, none on the stack")
    return []


# libgcc's names (cpuinfo.c); the 32-bit Windows program's C names begin
# with one more underscore.
CPU_INDICATOR = re.compile(r"_?__cpu_(indicator_init|model|features2)")
CENSUS = re.compile(r"_?_Z6censusv")


def check_no_cpu_indicator(nm, program):
    names = [line.split()[-1] for line in output_of(nm, program).splitlines() if line.strip()]
    if not any(CENSUS.fullmatch(name) for name in names):
        return [f"no census in the symbol table of {program}: it was not read, or the program is stripped"]
    linked = sorted({name for name in names if CPU_INDICATOR.fullmatch(name)})
    if linked:
        return ["the C runtime's table of processor features is linked: " + " ".join(linked)]
    print(f"{program}: {len(names)} symbols, none of the C runtime's processor features")
    return []


def main(argv):
    checks = {"elf": (check_elf, 6), "pe": (check_pe, 6), "avx-off-stack": (check_avx_off_stack, 3),
              "no-cpu-indicator": (check_no_cpu_indicator, 3)}
    if not argv or argv[0] not in checks or len(argv) != checks[argv[0]][1]:
        print(__doc__, file=sys.stderr)
        return 2
    check, _ = checks[argv[0]]
    problems = check(*argv[1:])
    for problem in problems:
        print("FAILED:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
