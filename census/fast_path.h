// The census's fast path: the run of digits waiting in F's buffer, taken in
// one step instead of a byte at a time (census/fast_path.cpp says why the
// answers are the same). What that rests on, and the tests that hold it:
//  1. Room is made once per stretch: a buffer goes onto empty lanes only
//     when every tally can take the counter's most_buffers whole buffers
//     more (CensusTally, CensusNearTheLimit).
//  2. The carried counts are settled into MAS before any plain step reads
//     or changes it, and when the scan ends, so the plain path's range and
//     overflow checks see exact tallies (CensusNearTheLimit: the overflow at
//     the same byte and the same error address as byte by byte).
//  3. The lanes are emptied after most_buffers buffers at the latest, before
//     a lane could pass 255 (DigitCounter.CarriesItsMostBuffersOfOneDigit;
//     the fuzz target's watch of every add and empty, in fuzz_corpus_replay).
//  4. A buffer the counter refuses leaves the lanes as they were
//     (DigitCounter.RefusesABufferWithAnyByteThatIsNotADigit, the watch).
//  5. SYM is left holding the last digit taken, and F's position just past
//     it, as byte-by-byte reads would leave them (CensusNearTheLimit).
//  6. No counter is chosen, and so the processor asked nothing, until the
//     line has filled a whole block with digits; until then every run goes
//     one by one (CensusCounterChoice; program.cpuid_only_when_needed on
//     the program itself).
#pragma once

#include <cstdint>

#include "census/digit_counter.h"

// The counter before the choice: it takes no buffer, so every run of digits
// goes one by one.
extern const DigitCounter not_chosen;

// Digits that the fast path has counted but not yet added to MAS: the digit
// counter's lanes, and the number of buffers they hold. With none, MAS is
// exact. Defined with the rest of the census's state (census/state.cpp).
struct Carried {
  DigitLanes lanes;
  std::uint32_t buffers = 0;
  // Whose lanes they are: widest_digit_counter()'s, from the first whole
  // block of digits on; before it, not_chosen, which takes no buffer.
  const DigitCounter* counter = &not_chosen;
};
extern Carried carried;

// Called where the scan is about to read a byte. Takes the digits that
// begin the waiting bytes of F's buffer, as that many reads would, and
// returns true; or takes nothing and returns false, and the scan reads the
// next byte itself.
bool take_run_of_digits();

// Adds the carried counts to MAS. The census calls it when the scan ends.
void settle();
