// The portable digit counter: sixteen bytes side by side, in the compiler's
// generic vector types (SSE2 on x86, NEON on aarch64).
//
// With '0' taken off, a digit d is 0 to 9, and the counts of the ten digits
// follow from how many are at least 1, at least 2, ... at least 9. Those in
// turn follow from the sums of min(d, j): each such sum is the last one plus
// the number of digits of at least j. And min(d, j) is min(min(d, j + 1), j),
// so one minimum and one addition take each j from the one above, where
// comparing with each digit took a copy, a comparison and a subtraction on
// SSE2, whose instructions overwrite an operand.
#include "census/digit_counter.h"

#include <cstring>

namespace {

using Lanes = std::uint8_t __attribute__((vector_size(16)));

// A lane sees one byte in 16 of a buffer. Its sum of min(d, 9) must fit a
// byte while a buffer is counted, and each carried row counts at most one
// byte of the lane a vector.
constexpr std::uint32_t most_per_buffer = TextChannel::block_size / sizeof(Lanes);
static_assert(most_per_buffer * 9 <= 255,
              "a lane sums its digits in a byte: a block of more than 28 vectors overflows it");
static_assert(TextChannel::block_size % sizeof(Lanes) == 0,
              "a full block must be whole vectors to be counted");

// The carried lanes: row 0 counts the zeros, row j (1 to 9) the digits
// that are j or more.

[[gnu::always_inline]] inline Lanes min(Lanes a, Lanes b) { return a < b ? a : b; }
[[gnu::always_inline]] inline Lanes max(Lanes a, Lanes b) { return a > b ? a : b; }

// Once per block of a long line, on every CPU but x86 with AVX2.
[[gnu::hot]] bool add_by_16(std::span<const unsigned char> bytes, DigitLanes& lanes) {
  if (bytes.size() % sizeof(Lanes) != 0) return false;
  // sums[j]: the sum of min(d, j) over the lane's bytes, j from 1 to 9.
  Lanes sums[10] = {};
  Lanes largest = {};
  for (std::size_t i = 0; i < bytes.size(); i += sizeof(Lanes)) {
    Lanes d;
    std::memcpy(&d, bytes.data() + i, sizeof d);
    d ^= '0';  // a digit becomes 0 to 9, every other byte 10 or more
    largest = max(largest, d);
    sums[9] += d;
#pragma GCC unroll 8
    for (std::uint8_t j = 8; j >= 1; --j) {
      d = min(d, Lanes{} + j);
      sums[j] += d;
    }
  }
  using Halves = std::uint64_t __attribute__((vector_size(16)));
  const auto other = (Halves)(largest > 9);
  if ((other[0] | other[1]) != 0) return false;

    // The digits of at least j, from the sums above and below; those of at
    // least 1 are sums[1] itself, and the rest are zeros.
#pragma GCC unroll 8
  for (std::size_t j = 9; j >= 2; --j) sums[j] -= sums[j - 1];
  sums[0] = static_cast<std::uint8_t>(bytes.size() / sizeof(Lanes)) - sums[1];
#pragma GCC unroll 10
  for (std::size_t row = 0; row < 10; ++row) {
    Lanes carried;
    std::memcpy(&carried, lanes.lanes[row], sizeof carried);
    carried += sums[row];
    std::memcpy(lanes.lanes[row], &carried, sizeof carried);
  }
  return true;
}

// A row's sixteen lanes, in two 64-bit words: summed in pairs into 16 bits
// each (at most 4 * 255), then the four sums by one multiplication into the
// top 16 bits (at most 16 * 255), without a carry between them. The row is
// emptied.
std::uint32_t take_row(std::uint8_t (&row)[32]) {
  constexpr std::uint64_t low_bytes = 0x00ff00ff00ff00ff, ones = 0x0001000100010001;
  std::uint64_t words[2];
  static_assert(sizeof words == sizeof(Lanes));
  std::memcpy(words, row, sizeof words);
  std::memset(row, 0, sizeof words);
  const std::uint64_t pairs = (words[0] & low_bytes) + (words[0] >> 8 & low_bytes) + (words[1] & low_bytes) +
                              (words[1] >> 8 & low_bytes);
  return static_cast<std::uint32_t>(pairs * ones >> 48);
}

// Once in several buffers: the digits that are exactly k are those of at
// least k less those of at least k + 1.
void empty_by_16(DigitLanes& lanes, std::uint32_t (&counts)[10]) {
  counts[0] += take_row(lanes.lanes[0]);
  std::uint32_t at_least = take_row(lanes.lanes[1]);
  for (std::size_t digit = 1; digit < 10; ++digit) {
    const std::uint32_t above = digit < 9 ? take_row(lanes.lanes[digit + 1]) : 0;
    counts[digit] += at_least - above;
    at_least = above;
  }
}

}  // namespace

const DigitCounter digit_counter_by_16{add_by_16, empty_by_16, 255 / most_per_buffer};
