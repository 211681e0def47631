// The pending I/O result as the tests read and set it.
#pragma once

#include "checks/io_result.h"

// Outside its own file the thread_local is reached through an address that
// UBSan checks against null. The linker turns the TLS address computation
// into an lea, which leaves stale the flags that GCC's check then branches
// on, so the check can misfire on a valid address (seen with GCC 12 and
// binutils 2.40). The tests reach it only here, with that check off.
// (GCC and clang both take the attribute in this spelling.)
__attribute__((no_sanitize("null"), noinline)) inline ErrorNumber pending() { return pending_io_result; }
__attribute__((no_sanitize("null"), noinline)) inline void set_pending(ErrorNumber number) {
  pending_io_result = number;
}
