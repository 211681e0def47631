#include "census/census.h"

#include <limits>
#include <span>

#include "census/digit_counter.h"
#include "checks/checks.h"
#include "checks/stop.h"

// The state of the run. On a long line the scan touches MAS, SYM and F
// (its position and buffer) once per block, and each page it touches then
// costs a page walk after every read (see census()), so they share one
// page: a section of their own, laid out in the order written (GCC builds
// this file with -fno-toplevel-reorder), MAS first and on a page boundary.
// Together they take about 600 bytes.
[[gnu::section(".data.census")]] alignas(4096) std::int64_t MAS[10];
[[gnu::section(".data.census")]] std::uint8_t I;
[[gnu::section(".data.census")]] std::uint8_t KIL;
[[gnu::section(".data.census")]] char SYM;
[[gnu::section(".data.census")]] TextChannel F;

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
[[gnu::hot]] bool take_run_of_digits(DigitCounter count_digits) {
  static_assert(sizeof F.buffer <= 256, "the digit counters take at most 256 bytes");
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
// are marked hot, so GCC and the linker place them side by side: on a
// kernel with page-table isolation every read system call leaves the TLB
// empty, and each page of code or data touched afterwards costs a page
// walk, a measurable share of a trip that is mostly the read itself.
[[NOT_SEEN_INTO, gnu::hot]] void census() {
  note_census_return(__builtin_return_address(0));

  for (I = 1; I <= 10; ++I) slot(I) = 0;
  const DigitCounter count_digits = widest_digit_counter();

  ASSIGN(F, "count.in");
  RESET(F);
  io_check();

  // The first line only: the byte that ends it is never read.
  while (!EOLN(F)) {
    if (take_run_of_digits(count_digits)) continue;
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
