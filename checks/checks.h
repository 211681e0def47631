// The checks that guard the census. Each one that fails enters the error
// stop with its own return address as the error address: the place where
// the run would have gone on had the check passed.
#pragma once

// Takes the pending I/O result: returns if none is set, else clears it and
// stops the run with it.
void io_check();

// The two below never return either, but are not declared noreturn: the
// compiler then keeps the code that follows each call, so the return address
// is the place where the run would have gone on, inside the caller.

// Called only when a range test has failed: stops the run with error 201.
void range_check_failed();

// Called only when a calculation has overflowed: stops the run with error 215.
void overflow_check_failed();
