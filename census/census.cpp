#include "census/census.h"

#include <limits>
#include <span>

#include "census/digit_counter.h"
#include "checks/checks.h"
#include "checks/stop.h"

// The state of the run. On a long line the scan touches SYM, F (its
// position and buffer) and the fast path's carried counts once per block,
// and MAS every few blocks; each page it touches costs a page walk after
// every read (see census()), so they share one page: a section of their
// own, laid out in the order written (GCC builds this file with
// -fno-toplevel-reorder), MAS first and on a page boundary. Together they
// take about 1.1 KiB.
[[gnu::section(".data.census")]] alignas(4096) std::int64_t MAS[10];
[[gnu::section(".data.census")]] std::uint8_t I;
[[gnu::section(".data.census")]] std::uint8_t KIL;
[[gnu::section(".data.census")]] char SYM;
[[gnu::section(".data.census")]] TextChannel F;

namespace {

// Digits that the fast path has counted but not yet added to MAS: the digit
// counter's lanes (with the patterns it compares with), and the number of
// buffers they hold. With none, MAS is exact.
struct Carried {
  DigitLanes lanes;
  std::uint32_t buffers = 0;
};
// Made at compile time (constinit), so its initialisation cannot throw.
// NOLINTNEXTLINE(cert-err58-cpp)
[[gnu::section(".data.census")]] constinit Carried carried;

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

// True if every tally can take `digits` more without passing the limit.
bool room_for(std::int64_t digits) {
  for (const std::int64_t tally : MAS)
    if (tally > std::numeric_limits<std::int64_t>::max() - digits) return false;
  return true;
}

// Adds the carried counts to MAS. Room for them was made sure of when the
// first of their buffers was taken. Kept off the hot path (and its page),
// as it runs once in many buffers.
[[gnu::cold]] void settle(const DigitCounter& counter) {
  if (carried.buffers == 0) return;
  std::uint32_t counts[10] = {};
  counter.empty(carried.lanes, counts);
  for (std::size_t digit = 0; digit < 10; ++digit) MAS[digit] += counts[digit];
  carried.buffers = 0;
}

// The line ends, or a byte that is not a digit waits, in the waiting bytes
// (or they are fewer than a whole buffer, or a tally is near its limit):
// the digits before that byte, one by one, straight into MAS. At most once
// a line on a long line, so kept off the hot path and its page.
[[gnu::cold]] bool take_digits_one_by_one(const DigitCounter& counter, std::span<const unsigned char> run) {
  settle(counter);
  if (!room_for(sizeof F.buffer)) return false;
  std::uint32_t counts[10] = {};
  std::size_t digits = 0;
  for (unsigned digit; digits < run.size() && (digit = run[digits] - unsigned{'0'}) < 10; ++digits)
    ++counts[digit];
  if (digits == 0) return false;
  for (std::size_t digit = 0; digit < 10; ++digit) MAS[digit] += counts[digit];
  SYM = static_cast<char>(run[digits - 1]);
  skip_input(F, static_cast<std::uint32_t>(digits));
  return true;
}

// The scan's fast path: takes the run of digits that begins the waiting
// bytes of F's buffer in one step. Called where the scan is about to read a
// byte, so those bytes are exactly what the next reads would hand out.
// On a long line each step is a whole buffer of digits, which goes onto the
// counter's lanes; MAS gets their counts every counter.most_buffers steps,
// and before anything else looks at it: settle() runs before the digits are
// taken one by one or the plain path runs, and in census() when the scan
// ends.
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
//
// It starts a page: the linker places it first among the hot functions (see
// census()), and the rest of them follow it, about 2.4 KiB in all.
[[gnu::hot, gnu::aligned(4096)]] bool take_run_of_digits(const DigitCounter& counter) {
  static_assert(sizeof F.buffer <= 256, "the digit counters take at most 256 bytes");
  constexpr std::int64_t buffer = sizeof F.buffer;
  const std::span<const unsigned char> run = waiting_input(F);

  if ((carried.buffers > 0 || room_for(buffer * counter.most_buffers)) && counter.add(run, carried.lanes)) {
    SYM = static_cast<char>(run.back());
    skip_input(F, static_cast<std::uint32_t>(run.size()));
    if (++carried.buffers == counter.most_buffers) settle(counter);
    return true;
  }
  return take_digits_one_by_one(counter, run);
}

}  // namespace

// The census never returns (it ends in the normal end or the error stop,
// both noreturn), and a compiler that finds that out puts nothing after its
// call: the return address the report shows would then fall past the
// caller's last instruction, where the symbol tools name no function or a
// wrong one. GCC would find out by analysing the body; noipa keeps the
// caller from seeing into it. (Clang has no noipa, and without link-time
// optimisation it cannot look into another file's body anyway.)
#if __has_cpp_attribute(gnu::noipa)
#define NOT_SEEN_INTO gnu::noipa
#else
#define NOT_SEEN_INTO gnu::noinline
#endif

// On a long line the census is a round trip per block: EOLN refills the
// buffer with one read, the fast path counts it. The functions on that trip
// are marked hot, so GCC and the linker place them side by side, in one
// page (bench/run.sh prints how many they take): on a kernel with
// page-table isolation every read system call leaves the TLB empty, and
// each page of code or data touched afterwards costs a page walk, a
// measurable share of a trip that is mostly the read itself.
[[NOT_SEEN_INTO, gnu::hot]] void census() {
  note_census_return(__builtin_return_address(0));

  for (I = 1; I <= 10; ++I) slot(I) = 0;
  // A copy on the stack, which the round trip touches anyway, rather than
  // another page to walk after each read.
  const DigitCounter counter = widest_digit_counter();
  carried = {};

  ASSIGN(F, "count.in");
  RESET(F);
  io_check();

  // The first line only: the byte that ends it is never read.
  while (!EOLN(F)) {
    if (take_run_of_digits(counter)) continue;
    SYM = read_char(F);
    io_check();
    count_one(slot(checked_sub(static_cast<unsigned char>(SYM), 47)));
  }
  settle(counter);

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
