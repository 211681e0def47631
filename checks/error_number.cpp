// The one table that turns OS error codes into error numbers.
#include "checks/error_number.h"

ErrorNumber map_os_error(os::ErrorCode code) {
  // The device errors, from a write-protected medium to a general failure,
  // get numbers of their own in the same order.
  static_assert(os::error_gen_failure - os::error_write_protect ==
                error::general_failure - error::write_protected);
  if (code >= os::error_write_protect && code <= os::error_gen_failure)
    return static_cast<ErrorNumber>(error::write_protected + (code - os::error_write_protect));
  switch (code) {
    case os::error_sharing_violation:
    case os::error_dir_not_empty:
    case os::error_already_exists: return error::access_denied;
  }
  // Any other code passes through, cut to 16 bits. A failure must never read
  // as success, so a code without low bits (or no code at all) becomes a
  // general failure.
  const auto number = static_cast<ErrorNumber>(code & 0xFFFF);
  return number == error::none ? error::general_failure : number;
}
