// The AVX2 digit counter, for x86 (32- and 64-bit): thirty-two bytes side by
// side. It gives the same counts as the portable one; widest_counter_x86.cpp
// chooses between them.
//
// Each byte is counted by looking its digit up in five small tables, one for
// each pair of digits: the table of "2" and "3" gives 1 for a "2" and 16 for
// a "3", so one byte of a sum counts both, the even digit in its low four
// bits and the odd one in its high four. A buffer has at most eight vectors,
// so no count passes 15 and spills into its neighbour. Five table lookups and
// five additions a vector, against ten comparisons and ten subtractions.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "census/digit_counter.h"

namespace {

// The compiler's vector types where they say it as well as the intrinsics:
// GCC 12 compiles some intrinsics into a register copy per use.
using Lanes = std::uint8_t __attribute__((vector_size(32)));

// A lane sees one byte in 32 of a buffer, and counts each digit of a pair
// in four bits of a byte while it counts that buffer.
constexpr std::uint32_t most_per_buffer = TextChannel::block_size / sizeof(Lanes);
static_assert(most_per_buffer <= 15,
              "a pair of digits shares a byte, four bits each: a block of more than 15 vectors overflows it");
static_assert(TextChannel::block_size % sizeof(Lanes) == 0,
              "a full block must be whole vectors to be counted");

constexpr std::size_t pairs = 5;

// The table of pair p, looked up by the low four bits of a byte: 1 at 2p,
// 16 at 2p + 1, 0 elsewhere; vpshufb looks up each 16-byte half alone, so
// each table is there twice.
struct PairTables {
  std::uint8_t table[pairs][sizeof(Lanes)];
};
constexpr PairTables pair_tables = [] {
  PairTables tables{};
  for (std::size_t p = 0; p < pairs; ++p)
    for (std::size_t half = 0; half < sizeof(Lanes); half += 16) {
      tables.table[p][half + 2 * p] = 1;
      tables.table[p][half + 2 * p + 1] = 16;
    }
  return tables;
}();

// Once per block of a long line, on x86 CPUs with AVX2.
//
// GCC cannot align the stack to 32 bytes on 64-bit Windows, and AVX registers
// spilled there have faulted on misaligned slots (GCC bug 54412): the five
// tables, five sums, the byte and its lookup fit the sixteen vector registers
// of 64-bit x86, and the test program.avx_off_stack checks that the 64-bit
// build keeps every AVX register off the stack. (32-bit x86 has eight; GCC
// spills some there, to a stack it realigns itself.)
[[gnu::target("avx2"), gnu::hot]] bool add_by_32(std::span<const unsigned char> bytes, DigitLanes& lanes) {
  if (bytes.size() % sizeof(Lanes) != 0) return false;
  Lanes tables[pairs];
  std::memcpy(tables, pair_tables.table, sizeof tables);
  Lanes counts[pairs] = {};
  for (std::size_t i = 0; i < bytes.size(); i += sizeof(Lanes)) {
    Lanes group;
    std::memcpy(&group, bytes.data() + i, sizeof group);
    // A digit becomes 0x70 to 0x79, its digit in the low four bits, where
    // the tables give it its count; the other bytes of 0x30 to 0x3f become
    // 0x7a to 0x7f, where they give 0, and every other byte gets its top
    // bit set, for which vpshufb gives 0.
    const auto index = (Lanes)_mm256_adds_epu8((__m256i)(group ^ '0'), (__m256i)(Lanes{} + 0x70));
#pragma GCC unroll 5
    for (std::size_t p = 0; p < pairs; ++p)
      counts[p] += (Lanes)_mm256_shuffle_epi8((__m256i)tables[p], (__m256i)index);
  }

  // Every byte of a lane was a digit exactly when its ten counts add up to
  // the number of vectors: a byte that is not one counts nowhere.
  Lanes all = counts[0];
#pragma GCC unroll 4
  for (std::size_t p = 1; p < pairs; ++p) all += counts[p];
  const Lanes low = Lanes{} + 0x0f;
  const auto vectors = static_cast<std::uint8_t>(bytes.size() / sizeof(Lanes));
  if (_mm256_movemask_epi8((__m256i)(((all & low) + (all >> 4)) == vectors)) != -1) return false;

#pragma GCC unroll 5
  for (std::size_t p = 0; p < pairs; ++p) {
    Lanes even, odd;
    std::memcpy(&even, lanes.lanes[2 * p], sizeof even);
    std::memcpy(&odd, lanes.lanes[2 * p + 1], sizeof odd);
    even += counts[p] & low;
    odd += counts[p] >> 4;
    std::memcpy(lanes.lanes[2 * p], &even, sizeof even);
    std::memcpy(lanes.lanes[2 * p + 1], &odd, sizeof odd);
  }
  return true;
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
