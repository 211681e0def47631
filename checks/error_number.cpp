// The one table that turns OS error codes into error numbers.
#include "checks/error_number.h"

ErrorNumber map_os_error(os::ErrorCode code) {
  // The device errors (write-protected medium 19 … general failure 31) get
  // numbers of their own, 150 … 162.
  if (code >= 19 && code <= 31) return static_cast<ErrorNumber>(code + 131);
  switch (code) {
    case 32:   // sharing violation
    case 145:  // directory not empty
    case 183:  // file already exists
      return error::access_denied;
  }
  // Any other code passes through, cut to 16 bits. A failure must never read
  // as success, so a code without low bits (or no code at all) becomes a
  // general failure.
  const auto number = static_cast<ErrorNumber>(code & 0xFFFF);
  return number == error::none ? error::general_failure : number;
}
