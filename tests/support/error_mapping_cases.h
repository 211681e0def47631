// What OS error codes come to, written out once for the tests that hold the
// error mapping: the mapping's own test (tests/unit/error_number_test.cpp)
// and the fault sweep, which makes every fallible call of a run fail with
// each of these codes.
#pragma once

#include <cstdint>

#include "os/os.h"

namespace error_mapping {

struct Case {
  os::ErrorCode code;
  std::uint16_t number;  // the error number, as the report prints it
  std::uint32_t status;  // the exit status of a run that stops with it
};

// The device errors, from a write-protected medium to a general failure,
// are 150 to 162.
inline constexpr Case device_errors[] = {
    {19, 150, 150}, {20, 151, 151}, {21, 152, 152}, {22, 153, 153}, {23, 154, 154}, {24, 155, 155}, {25, 156, 156},
    {26, 157, 157}, {27, 158, 158}, {28, 159, 159}, {29, 160, 160}, {30, 161, 161}, {31, 162, 162},
};

// A sharing violation, a directory that is not empty and a file that
// already exists are all access denied.
inline constexpr Case access_denied[] = {{32, 5, 5}, {145, 5, 5}, {183, 5, 5}};

// Every other code passes through, cut to its low 16 bits; the neighbours of
// the special codes show where the ranges above end. A number whose low 8
// bits are 0 still ends with a failing status.
inline constexpr Case pass_through[] = {
    {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {5, 5, 5}, {18, 18, 18}, {33, 33, 33}, {109, 109, 109}, {112, 112, 112},
    {144, 144, 144}, {146, 146, 146}, {182, 182, 182}, {184, 184, 184}, {300, 300, 44}, {512, 512, 255},
    {0xFFFF, 0xFFFF, 255}, {0x10005, 5, 5}, {0xFFFFFFFF, 0xFFFF, 255},
    // The ranges apply to the code as the OS gave it: this one is not 19.
    {0x10013, 19, 19},
};

// A failure never reads as success: no code, or one whose low 16 bits are
// 0, becomes a general failure.
inline constexpr Case never_zero[] = {{0, 162, 162}, {0x10000, 162, 162}, {0xFFFF0000, 162, 162}};

}  // namespace error_mapping
