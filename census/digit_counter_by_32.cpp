// The AVX2 digit counter, for x86 (32- and 64-bit): thirty-two bytes side by
// side. It gives the same counts as the portable one; widest_counter_x86.cpp
// chooses between them.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "census/digit_counter.h"

namespace {

// Written with the compiler's vector types rather than intrinsics, which
// GCC 12 compiles into a register copy per counter and group.
using Lanes = std::uint8_t __attribute__((vector_size(32)));

// A lane sees one byte in 32 of a buffer, and counts them in a byte.
constexpr std::uint32_t most_per_buffer = TextChannel::block_size / sizeof(Lanes);
static_assert(most_per_buffer <= 255,
              "a lane counts in a byte: a block of more than 255 vectors overflows it");
static_assert(TextChannel::block_size % sizeof(Lanes) == 0,
              "a full block must be whole vectors to be counted");

// Counts the digits First to First + 4 in the `size` bytes (whole vectors)
// at `bytes`, adds them to their carried lanes, or with Sign -1 takes them
// off again, and returns each lane's sum of the five counts.
//
// Five at a time, so that the five counters, their five digits, the group,
// a comparison and the other five digits' sum fit in the sixteen vector
// registers of 64-bit x86. That is not only for speed: GCC cannot align the
// stack to 32 bytes on 64-bit Windows, and AVX registers spilled there have
// faulted on misaligned slots (GCC bug 54412). The test
// program.avx_off_stack checks that the 64-bit build keeps every AVX
// register off the stack. (32-bit x86 has eight; GCC spills some there, to
// a stack it realigns itself.)
template <int First, int Sign>
[[gnu::target("avx2"), gnu::always_inline]] inline Lanes count_five_by_32(const unsigned char* bytes,
                                                                          std::size_t size,
                                                                          DigitLanes& lanes) {
  Lanes fresh[5] = {};
  for (std::size_t i = 0; i < size; i += sizeof(Lanes)) {
    Lanes group;
    std::memcpy(&group, bytes + i, sizeof group);
    // A lane that matches compares as all ones, that is -1: subtracting
    // the comparison counts it.
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) fresh[k] -= (Lanes)(group == static_cast<std::uint8_t>('0' + First + k));
  }
  Lanes matched = fresh[0];
#pragma GCC unroll 5
  for (int k = 0; k < 5; ++k) {
    if (k > 0) matched += fresh[k];
    Lanes carried;
    std::memcpy(&carried, lanes.lanes[First + k], sizeof carried);
    carried = Sign > 0 ? carried + fresh[k] : carried - fresh[k];
    std::memcpy(lanes.lanes[First + k], &carried, sizeof carried);
  }
  return matched;
}

// Where a buffer turns out to hold a byte that is not a digit (at most once
// a line): its counts go back off the lanes.
[[gnu::target("avx2"), gnu::cold, gnu::noinline]] void take_back_by_32(const unsigned char* bytes,
                                                                       std::size_t size, DigitLanes& lanes) {
  count_five_by_32<0, -1>(bytes, size, lanes);
  count_five_by_32<5, -1>(bytes, size, lanes);
}

// The counts of the first five digits go onto the lanes before the other
// five are counted, for want of registers to keep them in; a buffer that
// is not all digits then takes them back.
[[gnu::target("avx2"), gnu::hot]] bool add_by_32(std::span<const unsigned char> bytes, DigitLanes& lanes) {
  if (bytes.size() % sizeof(Lanes) != 0) return false;
  // A byte matches one digit at most, so each lane's counts add up to the
  // number of vectors (at most most_per_buffer) exactly when all of its
  // bytes are digits.
  const Lanes matched = count_five_by_32<0, 1>(bytes.data(), bytes.size(), lanes) +
                        count_five_by_32<5, 1>(bytes.data(), bytes.size(), lanes);
  using Quarters = std::uint64_t __attribute__((vector_size(32)));
  const auto all = (Quarters)(matched == static_cast<std::uint8_t>(bytes.size() / sizeof(Lanes)));
  if ((all[0] & all[1] & all[2] & all[3]) == ~std::uint64_t{0}) return true;
  take_back_by_32(bytes.data(), bytes.size(), lanes);
  return false;
}

[[gnu::target("avx2")]] void empty_by_32(DigitLanes& lanes, std::uint32_t (&counts)[10]) {
  for (std::size_t digit = 0; digit < 10; ++digit) {
    // Sums of eight lanes in each quarter, then of the four quarters.
    const __m256i row = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes.lanes[digit]));
    const __m256i quarters = _mm256_sad_epu8(row, _mm256_setzero_si256());
    const __m128i halves =
        _mm_add_epi64(_mm256_castsi256_si128(quarters), _mm256_extracti128_si256(quarters, 1));
    counts[digit] += static_cast<std::uint32_t>(
        _mm_cvtsi128_si32(_mm_add_epi64(halves, _mm_unpackhi_epi64(halves, halves))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.lanes[digit]), _mm256_setzero_si256());
  }
}

}  // namespace

const DigitCounter digit_counter_by_32{add_by_32, empty_by_32, 255 / most_per_buffer};
