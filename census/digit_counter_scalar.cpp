// The digit counter for processors without vectors (s390x as Debian builds
// it, for the z196): written for 64-bit general registers. The portable
// counter's generic vectors are emulated there a byte at a time, in scalar
// code that costs more than the plain census (bench/README.md, "Every
// target"); this one checks a word of eight bytes in five operations and
// counts each byte with one increment of a table, the digit being its index.
//
// Its lanes are table entries: lane j of a digit counts the bytes at
// positions j, j + 32, j + 64, ... of a buffer (bytes.size() must be a
// whole number of 32-byte groups), so that each sees eight bytes a block and
// next bytes of one digit go to different entries.
#include <cstdint>
#include <cstring>

#include "census/digit_counter.h"

namespace {

using Word = std::uint64_t;
constexpr std::size_t group = sizeof DigitLanes{}.lanes[0];
constexpr std::size_t words_per_group = group / sizeof(Word);

// A lane sees one byte in each group of a buffer, and counts them in a byte.
constexpr std::uint32_t most_per_buffer = TextChannel::block_size / group;
static_assert(most_per_buffer <= 255,
              "a lane counts in a byte: a block of more than 255 groups overflows it");
static_assert(TextChannel::block_size % group == 0, "a full block must be whole groups to be counted");
static_assert(group % sizeof(Word) == 0);

// Each byte of a word set to `byte`.
constexpr Word every_byte(std::uint8_t byte) { return ~Word{0} / 0xff * byte; }

// Once per block of a long line where there are no vectors.
[[gnu::hot]] bool add_scalar(std::span<const unsigned char> bytes, DigitLanes& lanes) {
  if (bytes.size() % group != 0) return false;
  // First whether every byte is a digit, a word at a time. With '0' taken
  // off by xor, a digit's byte is 0 to 9 and every other byte 10 or more;
  // adding 118 carries into the top bit of those from 10 to 127, and the
  // rest have it set already. A carry out of a byte (from 138 up) can only
  // change a byte of the same word whose verdict is already made.
  Word not_digits = 0;
  for (std::size_t i = 0; i < bytes.size(); i += sizeof(Word)) {
    Word word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    word ^= every_byte('0');
    not_digits |= word | (word + every_byte(118));
  }
  if ((not_digits & every_byte(0x80)) != 0) return false;

  // Then each byte, 0 to 9 after the xor, counted on its digit's row. Which
  // byte of a word a shift takes first depends on the byte order, but every
  // byte is taken once, each lane once per group.
  for (std::size_t i = 0; i < bytes.size(); i += group)
#pragma GCC unroll 4
    for (std::size_t w = 0; w < words_per_group; ++w) {
      Word word;
      std::memcpy(&word, bytes.data() + i + w * sizeof(Word), sizeof word);
      word ^= every_byte('0');
#pragma GCC unroll 8
      for (std::size_t b = 0; b < sizeof(Word); ++b)
        ++lanes.lanes[static_cast<std::uint8_t>(word >> 8 * b)][w * sizeof(Word) + b];
    }
  return true;
}

// Once in several buffers.
void empty_scalar(DigitLanes& lanes, std::uint32_t (&counts)[10]) {
  for (std::size_t digit = 0; digit < 10; ++digit) {
    std::uint32_t sum = 0;
    for (const std::uint8_t lane : lanes.lanes[digit]) sum += lane;
    counts[digit] += sum;
    std::memset(lanes.lanes[digit], 0, sizeof lanes.lanes[digit]);
  }
}

}  // namespace

const DigitCounter digit_counter_scalar{add_scalar, empty_scalar, 255 / most_per_buffer};
