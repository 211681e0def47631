#include "census/digit_counter.h"

#include <cstring>

// Not marked hot (see census() in census/census.cpp): on x86 CPUs with AVX2,
// the usual case, it is off the census's round trip, and placed among the
// hot code it would only spread that over another page.
void count_digits_by_16(std::span<const unsigned char> bytes, std::uint32_t (&counts)[10]) {
  using Lanes = std::uint8_t __attribute__((vector_size(16)));

  // One counter per digit and lane. A lane sees one byte in 16, so 256
  // bytes leave each of them at most 16, and a half of eight lanes at most
  // 128.
  static_assert(256 / sizeof(Lanes) * 8 <= 255);
  Lanes per_lane[10] = {};
  std::size_t i = 0;
  for (; i + sizeof(Lanes) <= bytes.size(); i += sizeof(Lanes)) {
    Lanes group;
    std::memcpy(&group, bytes.data() + i, sizeof group);
    // A lane that matches compares as all ones, that is -1: subtracting
    // the comparison counts it. Unrolled, so the counters stay in registers.
#pragma GCC unroll 10
    for (std::uint8_t digit = 0; digit < 10; ++digit)
      per_lane[digit] -= (Lanes)(group == static_cast<std::uint8_t>('0' + digit));
  }
#pragma GCC unroll 10
  for (std::size_t digit = 0; digit < 10; ++digit) {
    // The eight counters of a half add up to at most 128, so one
    // multiplication sums them into its top byte without a carry.
    using Halves = std::uint64_t __attribute__((vector_size(16)));
    const auto halves = (Halves)per_lane[digit];
    constexpr std::uint64_t ones = 0x0101010101010101;
    counts[digit] = static_cast<std::uint32_t>((halves[0] * ones >> 56) + (halves[1] * ones >> 56));
  }
  for (; i < bytes.size(); ++i) {
    const unsigned digit = bytes[i] - unsigned{'0'};
    if (digit < 10) ++counts[digit];
  }
}
