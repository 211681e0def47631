// The POSIX layer's translation of errno into the Win32 code that the same
// failure gives on Windows (defined in os/posix.cpp), declared apart from
// the interface (os/os.h) so that the layer's tests can hold every pair.
#pragma once

#include "os/os.h"

namespace os {

// The Win32 code for an errno; a general failure for one we do not know.
ErrorCode win32_code(int err);

}  // namespace os
