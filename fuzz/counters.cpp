#include "fuzz/counters.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "census/digit_counter.h"

// The census's own choice for this processor: its widest_counter_*.cpp,
// built into the fuzz target again under this name (fuzz/CMakeLists.txt).
const DigitCounter& census_widest_digit_counter();

namespace {

using fuzz::Counter;

struct Known {
  Counter name;
  const DigitCounter* counter;
};

// The counters the census can be built with on this processor, widest
// first. Where the census would take one of them, a CPU runs all those
// after it as well: they need less of it.
const Known by_width[] = {
#ifdef FUZZ_COUNTER_BY_32
    {Counter::by_32, &digit_counter_by_32},
#endif
    {Counter::by_16, &digit_counter_by_16},
    {Counter::scalar, &digit_counter_scalar},
};

// The counter in use, and what it was handed since its lanes were last
// emptied, counted a byte at a time.
struct Watch {
  Counter name = Counter::own;
  const DigitCounter* real = nullptr;
  std::uint64_t taken[10] = {};  // digits, by digit
  std::uint32_t buffers = 0;
  const char* fault = nullptr;
} watch;

// Times each counter's lanes filled in a line, by Counter.
std::uint64_t filled[4] = {};
std::uint64_t& times_filled(Counter counter) { return filled[static_cast<std::size_t>(counter)]; }

// The counters the census could use here: its own choice for this build
// and CPU, and those after it.
std::span<const Known> usable() {
  const DigitCounter* own = &census_widest_digit_counter();
  const auto first = std::find_if(std::begin(by_width), std::end(by_width),
                                  [&](const Known& known) { return known.counter == own; });
  if (first == std::end(by_width)) {
    std::fprintf(stderr,
                 "census_fuzz: the census's own digit counter is none of those it can be built with\n");
    std::abort();
  }
  return {first, std::end(by_width)};
}

void note(const char* fault) {
  if (watch.fault == nullptr) watch.fault = fault;
}

bool empty_lanes(const DigitLanes& lanes) {
  return std::all_of(&lanes.lanes[0][0], &lanes.lanes[0][0] + sizeof lanes.lanes,
                     [](std::uint8_t lane) { return lane == 0; });
}

// One line per counter, so that the coverage of each counts the times its
// lanes filled in a line (fuzz/coverage.sh reads these lines).
void note_lanes_filled() {
  switch (watch.name) {
    case Counter::by_32: ++times_filled(Counter::by_32); break;
    case Counter::by_16: ++times_filled(Counter::by_16); break;
    case Counter::scalar: ++times_filled(Counter::scalar); break;
    case Counter::own: break;  // the watch always names the counter it runs
  }
}

bool add_watched(std::span<const unsigned char> bytes, DigitLanes& lanes) {
  const DigitLanes before = lanes;
  if (!watch.real->add(bytes, lanes)) {
    if (std::memcmp(&before, &lanes, sizeof lanes) != 0) note("the lanes after a buffer refused");
    return false;
  }
  // The census must empty the lanes before a lane could pass 255.
  if (++watch.buffers > watch.real->most_buffers) note("the buffers carried at once");
  for (const unsigned char byte : bytes) {
    const unsigned digit = byte - unsigned{'0'};
    if (digit < 10)
      ++watch.taken[digit];
    else
      note("the bytes taken as digits");
  }
  return true;
}

void empty_watched(DigitLanes& lanes, std::uint32_t (&counts)[10]) {
  std::uint32_t before[10];
  std::copy(std::begin(counts), std::end(counts), before);
  watch.real->empty(lanes, counts);
  for (std::size_t digit = 0; digit < 10; ++digit)
    if (counts[digit] - before[digit] != watch.taken[digit]) note("the counts the lanes gave");
  if (!empty_lanes(lanes)) note("the lanes after emptying");
  // The census empties full lanes at once, in the middle of the line, and
  // any others where the line ends or the fast path stops.
  if (watch.buffers == watch.real->most_buffers) note_lanes_filled();
  std::fill(std::begin(watch.taken), std::end(watch.taken), 0);
  watch.buffers = 0;
}

// What the census gets: the counter in use, through the watch.
DigitCounter watched{add_watched, empty_watched, 0};

}  // namespace

// Takes the place of the census's own (census/widest_counter_*.cpp).
const DigitCounter& widest_digit_counter() {
  if (watch.real == nullptr) fuzz::use_counter(Counter::own);
  return watched;
}

namespace fuzz {

Counter use_counter(Counter wanted) {
  const std::span<const Known> here = usable();
  const auto chosen =
      std::find_if(here.begin(), here.end(), [&](const Known& known) { return known.name == wanted; });
  const Known& use = chosen != here.end() ? *chosen : here.front();
  watch = Watch{};
  watch.name = use.name;
  watch.real = use.counter;
  watched.most_buffers = use.counter->most_buffers;
  return use.name;
}

const char* counter_fault() { return watch.fault; }

std::vector<LanesFilled> lanes_filled() {
  std::vector<LanesFilled> tallies;
  for (const Known& known : usable()) tallies.push_back({known.name, times_filled(known.name)});
  return tallies;
}

const char* name(Counter counter) {
  switch (counter) {
    case Counter::own: return "own";
    case Counter::by_16: return "by_16";
    case Counter::scalar: return "scalar";
    case Counter::by_32: return "by_32";
  }
  return "?";
}

}  // namespace fuzz
