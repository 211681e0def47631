// Counting the digits of up to a buffer's worth of bytes: the inner loop of
// the census's fast path. One portable kernel, and on CPUs that have wider
// vectors a wider one, chosen once per run.
#pragma once

#include <cstdint>
#include <span>

// Sets counts[0] to the number of "0" bytes in `bytes`, up to counts[9] for
// "9". Other bytes are not counted. `bytes` holds at most 256 bytes.
using DigitCounter = void (*)(std::span<const unsigned char> bytes, std::uint32_t (&counts)[10]);

// Sixteen bytes side by side, with the compiler's generic vector types: SSE2
// on x86, NEON on ARM, plain byte code where there are no vectors.
void count_digits_by_16(std::span<const unsigned char> bytes, std::uint32_t (&counts)[10]);

// The fastest kernel this CPU runs. Each build has one definition for its
// target's instruction set (digit_counter_x86.cpp or digit_counter_other.cpp).
DigitCounter widest_digit_counter();
