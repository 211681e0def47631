// Whether this x86 processor, and the system it runs under, run AVX2 code:
// the one question behind the census's choice of digit counter on x86
// (census/widest_counter_x86.cpp), asked of the processor itself rather than
// of the C runtime's table of features, which a constructor fills in
// before main, leaf after leaf of CPUID, in every run (in a virtual machine
// each CPUID is an exit to the hypervisor).
#pragma once

#include <cstdint>

// The registers CPUID answers in.
struct CpuidAnswer {
  std::uint32_t eax, ebx, ecx, edx;
};

// The two instructions the probe asks with, behind pointers so that the unit
// tests can answer as any processor and system would.
struct ProcessorQuestions {
  CpuidAnswer (*cpuid)(std::uint32_t leaf, std::uint32_t subleaf);
  // XGETBV: reads an extended control register. Only where CPUID says the
  // system enabled it (OSXSAVE): elsewhere it is an invalid instruction.
  std::uint64_t (*xgetbv)(std::uint32_t xcr);
};

// The processor this runs on: CPUID and XGETBV themselves.
extern const ProcessorQuestions this_processor;

// True where the processor has AVX2 and the system saves the YMM registers,
// without which AVX code would see them change under it. At most two
// CPUIDs and one XGETBV (avx2_probe.cpp says why no more).
bool avx2_usable(const ProcessorQuestions& ask);
