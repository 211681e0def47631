// The two ways a run ends: the error stop, with its four-line report on
// standard output, and the normal end.
#pragma once

#include <cstdint>

#include "checks/error_number.h"

// The census notes, as it begins, the code address to which it returns;
// the report's third line shows it.
void note_census_return(const void* address);

// The exit status of an error stop: the number's low 8 bits, except that a
// number whose low 8 bits are 0 gives 255, so a failed run never exits 0.
std::uint8_t exit_status_for(ErrorNumber number);

// Writes the report, flushes the standard channels and ends the process.
[[noreturn]] void error_stop(ErrorNumber number, const void* address);

// Flushes the standard channels and ends the process with status 0.
[[noreturn]] void normal_end();
