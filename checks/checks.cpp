#include "checks/checks.h"

#include "checks/io_result.h"
#include "checks/stop.h"

// Each check is a call of its own, whose return address is a place in the
// caller's code, and the caller goes on after it as if it returned.

[[COUNT_NOT_SEEN_INTO]] void io_check() {
  const ErrorNumber number = pending_io_result;
  if (number == error::none) return;
  // Cleared first, so that the report's own writes are not suppressed by the
  // failure being reported.
  pending_io_result = error::none;
  error_stop(number, __builtin_return_address(0));
}

[[COUNT_NOT_SEEN_INTO]] void range_check_failed() { error_stop(error::range, __builtin_return_address(0)); }

[[COUNT_NOT_SEEN_INTO]] void overflow_check_failed() {
  error_stop(error::overflow, __builtin_return_address(0));
}
