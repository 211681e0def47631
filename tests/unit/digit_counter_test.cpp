// The digit counters against a byte-by-byte count: every length a buffer
// can hold, at every offset from a vector boundary, with the digits mixed
// with the bytes next to them in the code table, and blocks of one digit,
// which drive the per-lane counters to their largest values.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "census/digit_counter.h"

namespace {

using Counts = std::array<std::uint32_t, 10>;

Counts count_byte_by_byte(std::span<const unsigned char> bytes) {
  Counts counts{};
  for (const unsigned char byte : bytes)
    if (byte >= '0' && byte <= '9') ++counts[byte - '0'];
  return counts;
}

Counts count_with(DigitCounter counter, std::span<const unsigned char> bytes) {
  std::uint32_t counts[10];
  std::fill(std::begin(counts), std::end(counts), 0xdeadbeef);  // every one must be set
  counter(bytes, counts);
  Counts result;
  std::copy(std::begin(counts), std::end(counts), result.begin());
  return result;
}

// The counters under test: the portable one always, and the one this CPU
// gets when that is another.
std::vector<std::pair<std::string, DigitCounter>> counters() {
  std::vector<std::pair<std::string, DigitCounter>> list{{"by_16", count_digits_by_16}};
  if (widest_digit_counter() != count_digits_by_16) list.emplace_back("widest", widest_digit_counter());
  return list;
}

// A deterministic mix: digits, and the bytes on either side of them ('/',
// ':'), NUL, CR, LF and bytes with the top bit set, which a signed compare
// would get wrong.
std::vector<unsigned char> mixed_bytes(std::size_t length, unsigned seed) {
  static constexpr unsigned char others[] = {'/', ':', 0, '\r', '\n', 0x80, 0xb0, 0xff, ' ', 'a'};
  std::vector<unsigned char> bytes(length);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    const unsigned pick = state >> 24;
    byte = pick < 200 ? static_cast<unsigned char>('0' + pick % 10) : others[pick % 10];
  }
  return bytes;
}

TEST(DigitCounter, AgreesWithByteByByteOnEveryLengthAndOffset) {
  if (counters().size() == 1) std::puts("note: this CPU has no wider digit counter; only the portable one runs");
  // 256 bytes at offsets 0 to 31 from an aligned start, and every length
  // from each offset that stays inside a buffer's worth.
  alignas(64) unsigned char storage[256 + 32];
  const std::vector<unsigned char> bytes = mixed_bytes(sizeof storage, 7);
  std::copy(bytes.begin(), bytes.end(), storage);
  for (const auto& [name, counter] : counters())
    for (std::size_t offset = 0; offset < 32; ++offset)
      for (std::size_t length = 0; length <= 256; ++length) {
        const std::span<const unsigned char> view(storage + offset, length);
        ASSERT_EQ(count_with(counter, view), count_byte_by_byte(view))
            << name << ", offset " << offset << ", length " << length;
      }
}

TEST(DigitCounter, CountsABufferOfOneDigit) {
  for (const auto& [name, counter] : counters())
    for (char digit = '0'; digit <= '9'; ++digit) {
      const std::vector<unsigned char> bytes(256, static_cast<unsigned char>(digit));
      Counts expected{};
      expected[digit - '0'] = 256;
      EXPECT_EQ(count_with(counter, bytes), expected) << name << ", all " << digit;
    }
}

TEST(DigitCounter, CountsNoneOfTheOtherByteValues) {
  std::vector<unsigned char> bytes;
  for (unsigned value = 0; value < 256; ++value)
    if (value < '0' || value > '9') bytes.push_back(static_cast<unsigned char>(value));
  for (const auto& [name, counter] : counters()) EXPECT_EQ(count_with(counter, bytes), Counts{}) << name;
}

}  // namespace
