// x86 (32- and 64-bit): AVX2 where the CPU and the OS support it, else the
// portable kernel, which is SSE2 here. Both give the same counts.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "census/digit_counter.h"

namespace {

// Counts the digits First to First + 4 over the whole 32-byte groups of
// `bytes` into counts[First] onwards.
//
// Five at a time, so that the five counters, their five digits, the group
// and a comparison fit in the sixteen vector registers of 64-bit x86. That
// is not only for speed: GCC cannot align the stack to 32 bytes on 64-bit
// Windows, and AVX registers spilled there have faulted on misaligned slots
// (GCC bug 54412). scripts/test-windows checks that the 64-bit build keeps
// every AVX register off the stack. (32-bit x86 has eight; GCC spills some
// there, to a stack it realigns itself.)
template <int First>
[[gnu::target("avx2"), gnu::always_inline]] inline void count_five_by_32(
    const unsigned char* bytes, std::size_t whole, std::uint32_t (&counts)[10]) {
  // Written with the compiler's vector types rather than intrinsics, which
  // GCC 12 compiles into a register copy per counter and group.
  using Lanes = std::uint8_t __attribute__((vector_size(32)));

  // One counter per digit and lane. A lane sees one byte in 32, so 256 bytes
  // leave each of them at most 8; a sum of eight lanes is at most 64.
  static_assert(256 / sizeof(Lanes) <= 255);
  Lanes per_lane[5] = {};
  for (std::size_t i = 0; i < whole; i += sizeof(Lanes)) {
    Lanes group;
    std::memcpy(&group, bytes + i, sizeof group);
    // A lane that matches compares as all ones, that is -1: subtracting
    // the comparison counts it.
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) per_lane[k] -= (Lanes)(group == static_cast<std::uint8_t>('0' + First + k));
  }
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) {
    // Sums of eight lanes in each quarter, then of the four quarters.
    const __m256i quarters = _mm256_sad_epu8((__m256i)per_lane[k], _mm256_setzero_si256());
    const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(quarters), _mm256_extracti128_si256(quarters, 1));
    counts[First + k] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves))));
  }
}

[[gnu::target("avx2"), gnu::hot]] void count_digits_by_32(std::span<const unsigned char> bytes,
                                                         std::uint32_t (&counts)[10]) {
  const std::size_t whole = bytes.size() / 32 * 32;
  count_five_by_32<0>(bytes.data(), whole, counts);
  count_five_by_32<5>(bytes.data(), whole, counts);
  for (std::size_t i = whole; i < bytes.size(); ++i) {
    const unsigned digit = bytes[i] - unsigned{'0'};
    if (digit < 10) ++counts[digit];
  }
}

}  // namespace

DigitCounter widest_digit_counter() {
  // Asks the CPU (CPUID) and the OS (XGETBV: does it save the AVX
  // registers?); the answer was taken once, before main.
  return __builtin_cpu_supports("avx2") ? count_digits_by_32 : count_digits_by_16;
}
