// The digit counters against a byte-by-byte count: every length a buffer
// can hold, at every offset from a vector boundary; buffers with one byte
// that is not a digit, or ending in part of a vector of them, which must be
// refused and leave the carried counts as they were; and as many buffers of
// one digit as a counter may carry, which drive its lanes to their largest
// values.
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

// A buffer: the most a counter is given at once.
constexpr std::size_t block = TextChannel::block_size;

using Counts = std::array<std::uint32_t, 10>;

Counts count_byte_by_byte(std::span<const unsigned char> bytes) {
  Counts counts{};
  for (const unsigned char byte : bytes)
    if (byte >= '0' && byte <= '9') ++counts[byte - '0'];
  return counts;
}

Counts& operator+=(Counts& sum, const Counts& more) {
  for (std::size_t digit = 0; digit < 10; ++digit) sum[digit] += more[digit];
  return sum;
}

// Empties `lanes` into counts that start at `start`; the counter must add
// to them, not overwrite them.
Counts emptied(const DigitCounter& counter, DigitLanes& lanes, std::uint32_t start = 1000) {
  std::uint32_t counts[10];
  std::fill(std::begin(counts), std::end(counts), start);
  counter.empty(lanes, counts);
  Counts result;
  for (std::size_t digit = 0; digit < 10; ++digit) result[digit] = counts[digit] - start;
  return result;
}

bool same_lanes(const DigitLanes& a, const DigitLanes& b) {
  return std::equal(&a.lanes[0][0], &a.lanes[0][0] + sizeof a.lanes, &b.lanes[0][0]);
}

// The counters under test: the two portable ones always, and the one this
// CPU gets when that is another.
std::vector<std::pair<std::string, const DigitCounter*>> counters() {
  std::vector<std::pair<std::string, const DigitCounter*>> list{{"by_16", &digit_counter_by_16},
                                                                {"scalar", &digit_counter_scalar}};
  const DigitCounter* widest = &widest_digit_counter();
  if (widest != &digit_counter_by_16 && widest != &digit_counter_scalar) list.emplace_back("widest", widest);
  return list;
}

// Digits drawn from all ten (the same ones on every run).
std::vector<unsigned char> digits(std::size_t length, unsigned seed) {
  std::vector<unsigned char> bytes(length);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<unsigned char>('0' + (state >> 24) % 10);
  }
  return bytes;
}

// Lanes that already carry some counts, as they do in the middle of a line.
DigitLanes carrying(const DigitCounter& counter, Counts& carried) {
  DigitLanes lanes{};
  const std::vector<unsigned char> bytes = digits(block, 3);
  EXPECT_TRUE(counter.add(bytes, lanes));
  carried = count_byte_by_byte(bytes);
  return lanes;
}

TEST(DigitCounter, CountsEveryWholeLengthAtEveryOffset) {
  if (counters().size() == 2) std::puts("note: this CPU has no wider digit counter; only the portable ones run");
  // A block of digits at offsets 0 to 31 from an aligned start, and every length
  // from each offset that stays inside a buffer's worth. A counter may
  // refuse lengths that are not a whole number of its vectors, but must
  // take every multiple of 32, a whole buffer among them.
  alignas(64) unsigned char storage[block + 32];
  const std::vector<unsigned char> bytes = digits(sizeof storage, 7);
  std::copy(bytes.begin(), bytes.end(), storage);
  for (const auto& [name, counter] : counters())
    for (std::size_t offset = 0; offset < 32; ++offset)
      for (std::size_t length = 0; length <= block; ++length) {
        const std::span<const unsigned char> view(storage + offset, length);
        Counts expected;
        DigitLanes lanes = carrying(*counter, expected);
        const DigitLanes before = lanes;
        const bool taken = counter->add(view, lanes);
        if (length % 32 == 0) {
          ASSERT_TRUE(taken) << name << ", offset " << offset << ", length " << length;
        }
        if (taken) {
          expected += count_byte_by_byte(view);
        } else {
          ASSERT_TRUE(same_lanes(lanes, before)) << name << " refused length " << length << " but changed the lanes";
        }
        ASSERT_EQ(emptied(*counter, lanes), expected) << name << ", offset " << offset << ", length " << length;
      }
}

// A byte that is not a digit anywhere in a buffer: the bytes on either side
// of the digits in the code table ('/', ':'), NUL, CR, LF, Ctrl-Z, a blank,
// a letter, and bytes with the top bit set, one of them a digit's code plus
// 128, which a signed or seven-bit compare would take for the digit.
TEST(DigitCounter, RefusesABufferWithAnyByteThatIsNotADigit) {
  static constexpr unsigned char others[] = {'/', ':', 0, '\r', '\n', 0x1a, ' ', 'a', 0x80, 0xb5, 0xff};
  for (const auto& [name, counter] : counters())
    for (std::size_t position = 0; position < block; ++position)
      for (const unsigned char other : others) {
        std::vector<unsigned char> bytes = digits(block, 11);
        bytes[position] = other;
        Counts expected;
        DigitLanes lanes = carrying(*counter, expected);
        const DigitLanes before = lanes;
        ASSERT_FALSE(counter->add(bytes, lanes)) << name << ", byte " << int{other} << " at " << position;
        ASSERT_TRUE(same_lanes(lanes, before)) << name << ", byte " << int{other} << " at " << position;
        ASSERT_EQ(emptied(*counter, lanes), expected) << name;
      }
}

// Whole 16-byte vectors of digits, then part of a vector that is not digits,
// and no digits past the end either: a counter that counted the whole vector
// the part begins would find every lane's count as for whole vectors of
// digits, and take the part for digits.
TEST(DigitCounter, RefusesAPartVectorOfOtherBytesWhateverFollows) {
  for (const auto& [name, counter] : counters())
    for (std::size_t length = 1; length <= block; ++length) {
      if (length % 16 == 0) continue;
      std::vector<unsigned char> storage = digits(length / 16 * 16, 5);
      storage.resize(block + 32, 'a');
      Counts expected;
      DigitLanes lanes = carrying(*counter, expected);
      const DigitLanes before = lanes;
      ASSERT_FALSE(counter->add(std::span<const unsigned char>(storage.data(), length), lanes))
          << name << ", length " << length;
      ASSERT_TRUE(same_lanes(lanes, before)) << name << ", length " << length;
    }
}

// As many whole buffers of one digit as a counter may carry: every lane of
// that digit at its largest count.
TEST(DigitCounter, CarriesItsMostBuffersOfOneDigit) {
  for (const auto& [name, counter] : counters()) {
    ASSERT_GT(counter->most_buffers, 1u) << name;
    for (char digit = '0'; digit <= '9'; ++digit) {
      const std::vector<unsigned char> bytes(block, static_cast<unsigned char>(digit));
      DigitLanes lanes{};
      for (std::uint32_t buffer = 0; buffer < counter->most_buffers; ++buffer)
        ASSERT_TRUE(counter->add(bytes, lanes)) << name << ", buffer " << buffer;
      Counts expected{};
      expected[digit - '0'] = block * counter->most_buffers;
      EXPECT_EQ(emptied(*counter, lanes), expected) << name << ", all " << digit;
    }
  }
}

// Buffers of mixed digits, carried and emptied in turn: each emptying gives
// what was added since the last, and leaves the lanes empty.
TEST(DigitCounter, EmptyingGivesWhatWasAddedSinceAndClearsTheLanes) {
  for (const auto& [name, counter] : counters()) {
    DigitLanes lanes{};
    for (unsigned round = 0; round < 3; ++round) {
      Counts expected{};
      for (std::uint32_t buffer = 0; buffer < counter->most_buffers; ++buffer) {
        const std::vector<unsigned char> bytes = digits(block, round * 100 + buffer);
        ASSERT_TRUE(counter->add(bytes, lanes)) << name;
        expected += count_byte_by_byte(bytes);
      }
      EXPECT_EQ(emptied(*counter, lanes), expected) << name << ", round " << round;
      EXPECT_TRUE(same_lanes(lanes, DigitLanes{})) << name << ", round " << round;
    }
  }
}

}  // namespace
