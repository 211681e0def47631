// The pending I/O result as the tests read and set it.
#pragma once

#include "checks/io_result.h"

inline ErrorNumber pending() { return pending_io_result; }
inline void set_pending(ErrorNumber number) { pending_io_result = number; }
