// Error numbers: what the run reports when it stops, and how an operating
// system error code becomes one.
#pragma once

#include <cstdint>

#include "os/os.h"

// 0 means no error. The report prints the whole number; the exit status of
// an error stop keeps only its low 8 bits.
using ErrorNumber = std::uint16_t;

namespace error {
inline constexpr ErrorNumber none = 0;
inline constexpr ErrorNumber access_denied = 5;
inline constexpr ErrorNumber write_failed = 101;     // fewer bytes written than handed over
inline constexpr ErrorNumber write_protected = 150;  // the first of the device errors, 150 to 162
inline constexpr ErrorNumber general_failure = 162;  // the last of them
inline constexpr ErrorNumber range = 201;
inline constexpr ErrorNumber overflow = 215;
}  // namespace error

// The error number for a failed OS request with the given code.
ErrorNumber map_os_error(os::ErrorCode code);
