// The digit counter the census uses for each fuzz input, and a watch on it.
//
// The census asks widest_digit_counter() for its counter, when a line first
// fills a block with digits (census/fast_path.cpp). The fuzz target
// defines that function itself (counters.cpp), and the linker takes it
// instead of the census's own, which it then never needs from count_core
// (fuzz/CMakeLists.txt). It hands the census the counter the input names,
// behind a watch that checks each of its calls against a byte-by-byte
// count: the model of the run sees only the number of distinct digits, and
// a lane that wrapped past 255 can leave that right.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/scenario.h"

namespace fuzz {

// From now on the census gets `wanted`, where it could use that counter in
// this build on this CPU (see Counter), else the build's own; returns the
// one it gets, never Counter::own. Forgets what the watch saw of an earlier
// run, so call it before each.
Counter use_counter(Counter wanted);

// What the watch found wrong in the counter's calls since use_counter, as
// "X differs" would say it (e.g. "the counts the lanes gave"); null if
// nothing.
const char* counter_fault();

// Each counter the census could use in this build on this CPU, widest
// first, and how many times over every run so far its lanes filled in the
// middle of a line: the census emptied them after the most buffers they may
// carry, as it must before a lane can overflow.
struct LanesFilled {
  Counter counter;
  std::uint64_t times;
};
std::vector<LanesFilled> lanes_filled();

const char* name(Counter counter);

}  // namespace fuzz
