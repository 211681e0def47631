// The AVX2 probe: three questions, each asked only where the one before it
// said yes, as Intel's own check for AVX2 asks them (CPUID leaf 1, XGETBV,
// CPUID leaf 7). The highest CPUID leaf (leaf 0) is not asked: a processor
// that reports OSXSAVE has XSAVE, whose details are CPUID leaf 0Dh, so it
// answers every basic leaf up to 0Dh, and leaf 7 among them.
#include "census/avx2_probe.h"

#include <cpuid.h>

namespace {

// CPUID leaf 1, ECX: the system has enabled XSAVE and XGETBV (OSXSAVE), and
// the processor has AVX.
constexpr std::uint32_t leaf_1_osxsave = 1u << 27;
constexpr std::uint32_t leaf_1_avx = 1u << 28;
constexpr std::uint32_t leaf_1_needed = leaf_1_osxsave | leaf_1_avx;
// XCR0, the state the system saves and restores on a task switch: the SSE
// registers and the upper halves of the YMM registers.
constexpr std::uint64_t xcr0_sse = 1u << 1;
constexpr std::uint64_t xcr0_ymm = 1u << 2;
constexpr std::uint64_t xcr0_needed = xcr0_sse | xcr0_ymm;
// CPUID leaf 7, subleaf 0, EBX: AVX2.
constexpr std::uint32_t leaf_7_avx2 = 1u << 5;

CpuidAnswer ask_cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  CpuidAnswer answer{};
  __cpuid_count(leaf, subleaf, answer.eax, answer.ebx, answer.ecx, answer.edx);
  return answer;
}

std::uint64_t ask_xgetbv(std::uint32_t xcr) {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(xcr));
  return (std::uint64_t{high} << 32) | low;
}

}  // namespace

const ProcessorQuestions this_processor{ask_cpuid, ask_xgetbv};

bool avx2_usable(const ProcessorQuestions& ask) {
  if ((ask.cpuid(1, 0).ecx & leaf_1_needed) != leaf_1_needed) return false;
  if ((ask.xgetbv(0) & xcr0_needed) != xcr0_needed) return false;
  return (ask.cpuid(7, 0).ebx & leaf_7_avx2) != 0;
}
