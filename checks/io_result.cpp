/*
 * Keeps the pending result; recording a failure replaces the old value untested.
 */
#include "checks/io_result.h"

ErrorNumber pending_io_result = error::none;

void record_os_failure(os::ErrorCode code) { pending_io_result = map_os_error(code); }
