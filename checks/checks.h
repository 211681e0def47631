// The checks that guard the census. Each one that fails enters the error
// stop with its own return address as the error address: the place where
// the run would have gone on had the check passed.
#pragma once

// Marks a function whose callers must not see into it: not inlined, and no
// conclusion drawn from its body, such as that it never returns. GCC draws
// such conclusions wherever it sees the body: in the same file, even of a
// function it does not inline, and across files in a build with link-time
// optimisation. GCC says so with noipa; clang has none, and our clang
// builds (the fuzz tree) compile each file apart, where noinline is enough.
#if __has_cpp_attribute(gnu::noipa)
#define COUNT_NOT_SEEN_INTO gnu::noipa
#else
#define COUNT_NOT_SEEN_INTO gnu::noinline
#endif

// Takes the pending I/O result: returns if none is set, else clears it and
// stops the run with it.
void io_check();

// The two below never return either, but are not declared noreturn, and
// their callers do not see into them: the compiler then keeps the code that
// follows each call, so the return address is the place where the run would
// have gone on, inside the caller.

// Called only when a range test has failed: stops the run with error 201.
void range_check_failed();

// Called only when a calculation has overflowed: stops the run with error 215.
void overflow_check_failed();
