#include "census/census.h"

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

}  // namespace

[[gnu::noinline]] void census() {
  note_census_return(__builtin_return_address(0));

  for (I = 1; I <= 10; ++I) slot(I) = 0;

  ASSIGN(F, "count.in");
  RESET(F);
  io_check();

  // The first line only: the byte that ends it is never read.
  while (!EOLN(F)) {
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
