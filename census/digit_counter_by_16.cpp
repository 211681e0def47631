// The portable digit counter: sixteen bytes side by side, in the compiler's
// generic vector types (SSE2 on x86, NEON on aarch64).
#include "census/digit_counter.h"

#include <cstring>

namespace {

using Lanes = std::uint8_t __attribute__((vector_size(16)));

// A lane sees one byte in 16 of a buffer, and counts them in a byte.
constexpr std::uint32_t most_per_buffer = TextChannel::block_size / sizeof(Lanes);
static_assert(most_per_buffer <= 255,
              "a lane counts in a byte: a block of more than 255 vectors overflows it");
static_assert(TextChannel::block_size % sizeof(Lanes) == 0,
              "a full block must be whole vectors to be counted");

// Once per block of a long line, on every CPU but x86 with AVX2.
[[gnu::hot]] bool add_by_16(std::span<const unsigned char> bytes, DigitLanes& lanes) {
  if (bytes.size() % sizeof(Lanes) != 0) return false;
  // This buffer's counts, one per digit and lane, apart from the carried
  // ones until every byte is known to be a digit.
  Lanes fresh[10] = {};
  for (std::size_t i = 0; i < bytes.size(); i += sizeof(Lanes)) {
    Lanes group;
    std::memcpy(&group, bytes.data() + i, sizeof group);
    // A lane that matches compares as all ones, that is -1: subtracting
    // the comparison counts it. Unrolled, so the counters stay in registers.
#pragma GCC unroll 10
    for (std::size_t digit = 0; digit < 10; ++digit)
      fresh[digit] -= (Lanes)(group == static_cast<std::uint8_t>('0' + digit));
  }

  // A byte matches one digit at most, so each lane's counts add up to the
  // number of vectors (at most most_per_buffer) exactly when all of its
  // bytes are digits.
  Lanes matched = fresh[0];
#pragma GCC unroll 9
  for (std::size_t digit = 1; digit < 10; ++digit) matched += fresh[digit];
  using Halves = std::uint64_t __attribute__((vector_size(16)));
  const auto all = (Halves)(matched == static_cast<std::uint8_t>(bytes.size() / sizeof(Lanes)));
  if ((all[0] & all[1]) != ~std::uint64_t{0}) return false;

#pragma GCC unroll 10
  for (std::size_t digit = 0; digit < 10; ++digit) {
    Lanes carried;
    std::memcpy(&carried, lanes.lanes[digit], sizeof carried);
    carried += fresh[digit];
    std::memcpy(lanes.lanes[digit], &carried, sizeof carried);
  }
  return true;
}

// Once in several buffers, in two 64-bit words: their lanes summed in pairs
// into 16 bits each (at most 4 * 255), then the four sums by one
// multiplication into the top 16 bits (at most 16 * 255), without a carry
// between them.
void empty_by_16(DigitLanes& lanes, std::uint32_t (&counts)[10]) {
  constexpr std::uint64_t low_bytes = 0x00ff00ff00ff00ff, ones = 0x0001000100010001;
  for (std::size_t digit = 0; digit < 10; ++digit) {
    std::uint64_t words[2];
    static_assert(sizeof words == sizeof(Lanes));
    std::memcpy(words, lanes.lanes[digit], sizeof words);
    const std::uint64_t pairs = (words[0] & low_bytes) + (words[0] >> 8 & low_bytes) +
                                (words[1] & low_bytes) + (words[1] >> 8 & low_bytes);
    counts[digit] += static_cast<std::uint32_t>(pairs * ones >> 48);
    std::memset(lanes.lanes[digit], 0, sizeof words);
  }
}

}  // namespace

const DigitCounter digit_counter_by_16{add_by_16, empty_by_16, 255 / most_per_buffer};
