// The pending I/O result: the first failure of a file operation, kept until
// an I/O check takes it. While it is set, the channel operations leave their
// files alone.
#pragma once

#include "checks/error_number.h"

// One for the process: the program runs one thread.
extern ErrorNumber pending_io_result;

// Stores the error number for a failed OS request as the pending result.
void record_os_failure(os::ErrorCode code);
