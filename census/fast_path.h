// The census's fast path: the run of digits waiting in F's buffer, taken in
// one step instead of a byte at a time (census/fast_path.cpp says why the
// answers are the same).
#pragma once

#include <cstdint>

#include "census/digit_counter.h"

// Digits that the fast path has counted but not yet added to MAS: the digit
// counter's lanes, and the number of buffers they hold. With none, MAS is
// exact. Defined with the rest of the census's state (census/state.cpp).
struct Carried {
  DigitLanes lanes;
  std::uint32_t buffers = 0;
};
extern Carried carried;

// Called where the scan is about to read a byte. Takes the digits that
// begin the waiting bytes of F's buffer, as that many reads would, and
// returns true; or takes nothing and returns false, and the scan reads the
// next byte itself.
bool take_run_of_digits(const DigitCounter& counter);

// Adds the carried counts to MAS. The census calls it when the scan ends.
void settle(const DigitCounter& counter);
