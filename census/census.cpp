// The census: the first line of count.in, digit by digit, and the number of
// different digits written to count.out. Every step is checked; a failed
// check ends the run through the error stop.
#include "census/census.h"

#include "census/fast_path.h"
#include "checks/checks.h"
#include "checks/stop.h"

namespace {

// The checked arithmetic. Inlined, so that a failure's error address lies in
// the census itself.

// Every index into MAS is tested against its bounds 1 to 10.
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

}  // namespace

// The census never returns: it ends in the normal end or the error stop. A
// caller that found that out would put nothing after its call, and the
// return address the report shows would fall past the caller's last
// instruction, where the symbol tools name no function or a wrong one; so
// its callers must not see into it.
[[COUNT_NOT_SEEN_INTO, gnu::hot]] void census() {
  note_census_return(__builtin_return_address(0));

  for (I = 1; I <= 10; ++I) slot(I) = 0;
  carried = {};  // and no digit counter chosen yet (census/fast_path.cpp)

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
  settle();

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
