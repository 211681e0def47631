// Counting the digits of whole buffers of them: the inner loop of the
// census's fast path. One portable counter, and on CPUs that have wider
// vectors a wider one, chosen once per run.
//
// A counter counts each digit in a byte per vector lane and carries those
// counts from one buffer to the next, summing its lanes into whole counts
// only every few buffers: summing them after each one cost a good part of
// what the counting itself costs (bench/README.md, "Where the time goes,
// and the fast path").
#pragma once

#include <cstdint>
#include <span>

#include "channel/text_channel.h"

// Counts carried by a counter: lanes[d][j] is the number of "d" bytes that
// lane j has seen since the lanes were last emptied. A counter of 16-byte
// vectors uses the first 16 of each row. Zero is empty.
struct DigitLanes {
  std::uint8_t lanes[10][32] = {};
};

struct DigitCounter {
  // If `bytes` (at most a channel's block) is a whole number of the counter's vectors and
  // every one of them is a digit, adds them to `lanes` and returns true.
  // Otherwise returns false and leaves `lanes` as they were.
  bool (*add)(std::span<const unsigned char> bytes, DigitLanes& lanes);
  // Adds the counts held in `lanes` to counts[0] ("0") to counts[9] ("9"),
  // and empties them.
  void (*empty)(DigitLanes& lanes, std::uint32_t (&counts)[10]);
  // How many buffers `add` may take between two calls of `empty` before a
  // lane could pass 255.
  std::uint32_t most_buffers;
};

// Sixteen bytes side by side, with the compiler's generic vector types: SSE2
// on x86, NEON on ARM (digit_counter_by_16.cpp). Where there are no vectors
// the compiler emulates them a byte at a time, which is slower than the
// plain census.
extern const DigitCounter digit_counter_by_16;

// Thirty-two bytes side by side with AVX2, on x86 builds only
// (digit_counter_by_32.cpp); for CPUs that have it.
extern const DigitCounter digit_counter_by_32;

// For processors without vectors: a word of eight bytes at a time, and a
// table increment per byte (digit_counter_scalar.cpp).
extern const DigitCounter digit_counter_scalar;

// The fastest counter this CPU runs. Each build has one definition for its
// target's instruction set, chosen in CMakeLists.txt: widest_counter_x86.cpp
// (AVX2 or not, asked of the processor, census/avx2_probe.h),
// widest_counter_by_16.cpp or widest_counter_scalar.cpp. The census calls it
// when a line first fills a block with digits (census/fast_path.cpp), and
// not before.
const DigitCounter& widest_digit_counter();
