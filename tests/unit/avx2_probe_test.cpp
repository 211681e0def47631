// The AVX2 probe (census/avx2_probe.h) over processors and systems of a
// table, answered through its seam: what it concludes, and which questions
// it asks to get there. XGETBV must not be asked where the system has not
// enabled it (OSXSAVE clear): it is an invalid instruction there. And the
// real processor's answer against the compiler's own table of features.
#include "census/avx2_probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Register values as these processors give them, each with the one bit the
// row is about changed where the name says so.
constexpr std::uint32_t haswell_leaf_1_ecx = 0x7ffafbbf;  // OSXSAVE, AVX and more
constexpr std::uint32_t haswell_leaf_7_ebx = 0x000027ab;  // AVX2 (bit 5) among them
constexpr std::uint32_t sandy_bridge_leaf_1_ecx = 0x1fbae3ff;  // AVX, no AVX2 in leaf 7
constexpr std::uint32_t nehalem_leaf_1_ecx = 0x0098e3bd;  // no XSAVE, no AVX
constexpr std::uint32_t osxsave = 1u << 27;
constexpr std::uint32_t avx = 1u << 28;
constexpr std::uint32_t avx2 = 1u << 5;
constexpr std::uint64_t xcr0_x87_sse_ymm = 0x7;
constexpr std::uint64_t xcr0_with_avx512 = 0xe7;
constexpr std::uint64_t xcr0_sse = 1u << 1;
constexpr std::uint64_t xcr0_ymm = 1u << 2;

struct Processor {
  const char* name;
  std::uint32_t leaf_1_ecx;
  std::uint64_t xcr0;
  std::uint32_t leaf_7_ebx;
  bool usable;
  std::vector<std::string> asked;  // in order
};

const std::vector<std::string> leaf_1_only{"cpuid 1.0"};
const std::vector<std::string> up_to_xgetbv{"cpuid 1.0", "xgetbv 0"};
const std::vector<std::string> all_three{"cpuid 1.0", "xgetbv 0", "cpuid 7.0"};

// The row being answered, and what was asked of it.
const Processor* answering = nullptr;
std::vector<std::string> asked;

CpuidAnswer fake_cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
  asked.push_back("cpuid " + std::to_string(leaf) + "." + std::to_string(subleaf));
  if (leaf == 1 && subleaf == 0) return {0x000306c3, 0x00100800, answering->leaf_1_ecx, 0xbfebfbff};
  if (leaf == 7 && subleaf == 0) return {0, answering->leaf_7_ebx, 0, 0};
  // Any other leaf: every bit set, so that a probe that reads it says yes.
  return {~0u, ~0u, ~0u, ~0u};
}

std::uint64_t fake_xgetbv(std::uint32_t xcr) {
  asked.push_back("xgetbv " + std::to_string(xcr));
  if ((answering->leaf_1_ecx & osxsave) == 0) ADD_FAILURE() << "XGETBV asked where the system has not enabled it";
  return xcr == 0 ? answering->xcr0 : ~std::uint64_t{0};
}

class Avx2Probe : public testing::TestWithParam<Processor> {};

TEST_P(Avx2Probe, AnswersAsTheProcessorAndTheSystemAllow) {
  const Processor& processor = GetParam();
  answering = &processor;
  asked.clear();
  EXPECT_EQ(avx2_usable({fake_cpuid, fake_xgetbv}), processor.usable);
  EXPECT_EQ(asked, processor.asked);
}

INSTANTIATE_TEST_SUITE_P(
    Processors, Avx2Probe,
    testing::Values(
        Processor{"haswell", haswell_leaf_1_ecx, xcr0_x87_sse_ymm, haswell_leaf_7_ebx, true, all_three},
        Processor{"with_avx512_state", haswell_leaf_1_ecx, xcr0_with_avx512, haswell_leaf_7_ebx, true, all_three},
        Processor{"only_the_bits_it_needs", osxsave | avx, xcr0_sse | xcr0_ymm, avx2, true, all_three},
        // AVX without AVX2.
        Processor{"sandy_bridge", sandy_bridge_leaf_1_ecx, xcr0_x87_sse_ymm, 0, false, all_three},
        Processor{"every_leaf_7_bit_but_avx2", haswell_leaf_1_ecx, xcr0_x87_sse_ymm, ~avx2, false, all_three},
        // No AVX, no XSAVE: nothing more to ask.
        Processor{"nehalem", nehalem_leaf_1_ecx, 0, 0, false, leaf_1_only},
        Processor{"every_leaf_1_bit_but_avx", ~avx, xcr0_x87_sse_ymm, haswell_leaf_7_ebx, false, leaf_1_only},
        // A hypervisor that hides AVX and not AVX2.
        Processor{"avx2_without_avx", haswell_leaf_1_ecx & ~avx, xcr0_x87_sse_ymm, haswell_leaf_7_ebx, false,
                  leaf_1_only},
        // The processor has it all, the system has not enabled XSAVE (an
        // old kernel, or one booted with noxsave): XGETBV would fault.
        Processor{"system_without_xsave", haswell_leaf_1_ecx & ~osxsave, xcr0_x87_sse_ymm, haswell_leaf_7_ebx,
                  false, leaf_1_only},
        Processor{"every_leaf_1_bit_but_osxsave", ~osxsave, xcr0_x87_sse_ymm, haswell_leaf_7_ebx, false,
                  leaf_1_only},
        // XSAVE on, but the system saves no YMM state: AVX code would see
        // its registers' upper halves change under it.
        Processor{"system_saves_no_ymm", haswell_leaf_1_ecx, xcr0_x87_sse_ymm & ~xcr0_ymm, haswell_leaf_7_ebx, false,
                  up_to_xgetbv},
        Processor{"every_xcr0_bit_but_ymm", haswell_leaf_1_ecx, ~xcr0_ymm, haswell_leaf_7_ebx, false, up_to_xgetbv},
        Processor{"every_xcr0_bit_but_sse", haswell_leaf_1_ecx, ~xcr0_sse, haswell_leaf_7_ebx, false, up_to_xgetbv}),
    [](const auto& info) { return std::string(info.param.name); });

// The real questions, on the processor the tests run on (under QEMU in the
// Windows trees, its default processor), against GCC's own probe, which
// asks the same of CPUID and XGETBV through the C runtime's table: a
// register read from the wrong output, or a wrong half of XCR0, would
// differ from it on one processor or the other.
TEST(Avx2Probe, AgreesWithTheCompilersProbeOnThisProcessor) {
  __builtin_cpu_init();
  const bool compilers = __builtin_cpu_supports("avx2") != 0;
  std::printf("this processor: AVX2 %s\n", compilers ? "usable" : "not usable");
  EXPECT_EQ(avx2_usable(this_processor), compilers);
}

}  // namespace
