// The pending I/O result: the first failure of a file operation, kept until
// an I/O check takes it. While it is set, the channel operations leave their
// files alone.
#pragma once

#include "checks/error_number.h"

// One per thread; the program runs one. constinit tells every file that
// uses it that it needs no dynamic initialisation, so the compiler reaches
// it directly instead of through a wrapper that first tests for an
// initialiser (a load from another page on every channel operation).
extern thread_local constinit ErrorNumber pending_io_result;

// Stores the error number for a failed OS request as the pending result.
void record_os_failure(os::ErrorCode code);
