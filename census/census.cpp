#include "census/census.h"

#include <cstring>
#include <limits>
#include <span>

#include "checks/checks.h"
#include "checks/stop.h"

std::int64_t MAS[10];
std::uint8_t I;
std::uint8_t KIL;
char SYM;
TextChannel F;

namespace {

// Every index into MAS is tested against its bounds 1 to 10. Inlined, so
// that a failure's error address lies in the census itself.
[[gnu::always_inline]] inline std::int64_t& slot(std::int32_t k) {
  if (k < 1 || k > 10) range_check_failed();
  return MAS[k - 1];
}

// KIL holds 0 to 255.
[[gnu::always_inline]] inline std::uint8_t in_byte_range(std::int32_t value) {
  if (value < 0 || value > 255) range_check_failed();
  return static_cast<std::uint8_t>(value);
}

[[gnu::always_inline]] inline std::int32_t checked_sub(std::int32_t a, std::int32_t b) {
  std::int32_t difference;
  if (__builtin_sub_overflow(a, b, &difference)) overflow_check_failed();
  return difference;
}

[[gnu::always_inline]] inline void count_one(std::int64_t& tally) {
  std::int64_t sum;
  if (__builtin_add_overflow(tally, 1, &sum)) overflow_check_failed();
  tally = sum;
}

// How many times each digit occurs in `bytes`: counts[0] for "0" up to
// counts[9] for "9". Other bytes are not counted. Takes at most a buffer's
// worth of bytes.
void count_digits(std::span<const unsigned char> bytes, std::uint32_t (&counts)[10]) {
  // Sixteen bytes side by side. The compiler turns each operation on them
  // into one SIMD instruction where the target has them (SSE2, NEON) and
  // into plain byte operations elsewhere.
  using Lanes = std::uint8_t __attribute__((vector_size(16)));

  // One counter per digit and lane. A lane sees one byte in 16, so a
  // buffer's worth leaves each of them at most 16, and a half of eight
  // lanes at most 128.
  static_assert(sizeof F.buffer / sizeof(Lanes) * 8 <= 255);
  Lanes per_lane[10] = {};
  std::size_t i = 0;
  for (; i + sizeof(Lanes) <= bytes.size(); i += sizeof(Lanes)) {
    Lanes group;
    std::memcpy(&group, bytes.data() + i, sizeof group);
    // A lane that matches compares as all ones, that is -1: subtracting
    // the comparison counts it. Unrolled, so the counters stay in registers.
#pragma GCC unroll 10
    for (std::uint8_t digit = 0; digit < 10; ++digit)
      per_lane[digit] -= (Lanes)(group == static_cast<std::uint8_t>('0' + digit));
  }
#pragma GCC unroll 10
  for (std::size_t digit = 0; digit < 10; ++digit) {
    // The eight counters of a half add up to at most 128, so one
    // multiplication sums them into its top byte without a carry.
    using Halves = std::uint64_t __attribute__((vector_size(16)));
    const auto halves = (Halves)per_lane[digit];
    constexpr std::uint64_t ones = 0x0101010101010101;
    counts[digit] = static_cast<std::uint32_t>((halves[0] * ones >> 56) + (halves[1] * ones >> 56));
  }
  for (; i < bytes.size(); ++i) {
    const unsigned digit = bytes[i] - unsigned{'0'};
    if (digit < 10) ++counts[digit];
  }
}

std::size_t leading_digits(std::span<const unsigned char> bytes) {
  std::size_t n = 0;
  while (n < bytes.size() && bytes[n] - unsigned{'0'} < 10) ++n;
  return n;
}

// The scan's fast path: takes the run of digits that begins the waiting
// bytes of F's buffer in one step. Called where the scan is about to read a
// byte, so those bytes are exactly what the next reads would hand out.
//
// Why the answers are the same as byte by byte: for each digit of the run,
// EOLN would have said false (no CR, LF or Ctrl-Z), read_char would have
// handed it out with no refill (the bytes are already waiting) and no I/O
// result could be pending, its slot lies within 1 to 10, and its tally
// cannot overflow, as every tally is at least a buffer's worth below the
// limit before the step (else the step is not taken). So the plain path
// would have added the same counts, left the same last byte in SYM and
// stopped at the same byte: the first one that is not a digit. That byte,
// and every byte while a tally is near its limit, still goes through the
// plain path, which fails its range and overflow checks at their own places.
bool take_run_of_digits() {
  constexpr std::int64_t room = sizeof F.buffer;
  for (const std::int64_t tally : MAS)
    if (tally > std::numeric_limits<std::int64_t>::max() - room) return false;

  std::span<const unsigned char> run = waiting_input(F);
  std::uint32_t counts[10];
  count_digits(run, counts);
  std::size_t digits = 0;
  for (const std::uint32_t count : counts) digits += count;
  if (digits != run.size()) {  // the line ends, or a bad byte waits, in this buffer
    run = run.first(leading_digits(run));
    if (run.empty()) return false;
    count_digits(run, counts);
  }

  for (std::size_t digit = 0; digit < 10; ++digit) MAS[digit] += counts[digit];
  SYM = static_cast<char>(run.back());
  skip_input(F, static_cast<std::uint32_t>(run.size()));
  return true;
}

}  // namespace

[[gnu::noinline]] void census() {
  note_census_return(__builtin_return_address(0));

  for (I = 1; I <= 10; ++I) slot(I) = 0;

  ASSIGN(F, "count.in");
  RESET(F);
  io_check();

  // The first line only: the byte that ends it is never read.
  while (!EOLN(F)) {
    if (take_run_of_digits()) continue;
    SYM = read_char(F);
    io_check();
    count_one(slot(checked_sub(static_cast<unsigned char>(SYM), 47)));
  }

  CLOSE(F);
  io_check();

  ASSIGN(F, "count.out");
  KIL = 0;
  for (I = 1; I <= 10; ++I)
    if (slot(I) == 0) KIL = in_byte_range(KIL + 1);

  // count.out is touched only now, after the whole line has been judged.
  REWRITE(F);
  io_check();
  write_integer(F, checked_sub(10, KIL));
  io_check();
  CLOSE(F);
  io_check();

  normal_end();
}
