// The census's fast path: where the scan is about to read a byte, it takes
// the run of digits that begins the waiting bytes of F's buffer in one step.
// On a long line each step is a whole buffer of digits, which goes onto the
// digit counter's lanes; MAS gets their counts every counter.most_buffers
// steps, and before anything else looks at it: settle() runs before the
// digits are taken one by one or the plain path runs, and in census() when
// the scan ends.
//
// The counter is chosen when the line first fills a whole block with
// digits, counted one by one: only then is a line long enough for a wider
// counter to pay, and only then is the processor asked which it runs
// (widest_digit_counter()). A short line, or a short one in a long file,
// asks nothing; before the choice, no lanes carry anything.
//
// Why the answers are the same as byte by byte: for each digit of the run,
// EOLN would have said false (no CR, LF or Ctrl-Z), read_char would have
// handed it out with no refill (the bytes are already waiting) and no I/O
// result could be pending, its slot lies within 1 to 10, and its tally
// cannot overflow: when the counting began, every tally was at least as far
// below the limit as the carried counts and this run can add up to (else
// the step is not taken). So the plain path would have added the same
// counts, left the same last byte in SYM and stopped at the same byte: the
// first one that is not a digit. That byte, and every byte while a tally is
// near its limit, still goes through the plain path, which fails its range
// and overflow checks at their own places.
#include "census/fast_path.h"

#include <limits>
#include <span>

#include "census/census.h"

namespace {

// True if every tally can take `digits` more without passing the limit.
[[gnu::hot]] bool room_for(std::int64_t digits) {
  for (const std::int64_t tally : MAS)
    if (tally > std::numeric_limits<std::int64_t>::max() - digits) return false;
  return true;
}

// The line ends, or a byte that is not a digit waits, in the waiting bytes
// (or they are not a whole number of the counter's vectors, or no counter
// is chosen yet, or a tally is near its limit): the digits before that
// byte, one by one, straight into MAS. On a long line read from a file
// that is twice, in the first block and where the line ends; where reads
// come up short, as from a pipe, it can be every read.
[[gnu::cold]] bool take_digits_one_by_one(std::span<const unsigned char> run) {
  settle();
  if (!room_for(sizeof F.buffer)) return false;
  std::uint32_t counts[10] = {};
  std::size_t digits = 0;
  for (unsigned digit; digits < run.size() && (digit = run[digits] - unsigned{'0'}) < 10; ++digits)
    ++counts[digit];
  if (digits == 0) return false;
  for (std::size_t digit = 0; digit < 10; ++digit) MAS[digit] += counts[digit];
  SYM = static_cast<char>(run[digits - 1]);
  skip_input(F, static_cast<std::uint32_t>(digits));
  // A whole block of digits: from here on the counter takes the line.
  if (digits == sizeof F.buffer && carried.counter == &not_chosen) carried.counter = &widest_digit_counter();
  return true;
}

}  // namespace

// A counter of its own until the choice, rather than none, so that the
// step below is the same before and after it: a test for "no counter yet"
// in each step cost the portable counter's long line time
// (bench/README.md, "What paid, and what did not").
const DigitCounter not_chosen{[](std::span<const unsigned char>, DigitLanes&) { return false; },
                              [](DigitLanes&, std::uint32_t (&)[10]) {}, 1};

// Room for the carried counts was made sure of when the first of their
// buffers was taken. Once in many buffers.
[[gnu::cold]] void settle() {
  if (carried.buffers == 0) return;
  std::uint32_t counts[10] = {};
  carried.counter->empty(carried.lanes, counts);
  for (std::size_t digit = 0; digit < 10; ++digit) MAS[digit] += counts[digit];
  carried.buffers = 0;
}

[[gnu::hot]] bool take_run_of_digits() {
  constexpr std::int64_t buffer = sizeof F.buffer;
  const std::span<const unsigned char> run = waiting_input(F);
  const DigitCounter& counter = *carried.counter;

  if ((carried.buffers > 0 || room_for(buffer * counter.most_buffers)) && counter.add(run, carried.lanes)) {
    SYM = static_cast<char>(run.back());
    skip_input(F, static_cast<std::uint32_t>(run.size()));
    if (++carried.buffers == counter.most_buffers) settle();
    return true;
  }
  return take_digits_one_by_one(run);
}
