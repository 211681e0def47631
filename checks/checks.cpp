#include "checks/checks.h"

#include "checks/io_result.h"
#include "checks/stop.h"

// noinline keeps each check a call of its own, so that its return address
// is a place in the caller's code.

[[gnu::noinline]] void io_check() {
  const ErrorNumber number = pending_io_result;
  if (number == error::none) return;
  // Cleared first, so that the report's own writes are not suppressed by the
  // failure being reported.
  pending_io_result = error::none;
  error_stop(number, __builtin_return_address(0));
}

[[gnu::noinline]] void range_check_failed() { error_stop(error::range, __builtin_return_address(0)); }

[[gnu::noinline]] void overflow_check_failed() { error_stop(error::overflow, __builtin_return_address(0)); }
