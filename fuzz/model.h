// What a whole run must come to, worked out from the rules alone, without
// the program: the first line decides the number, and each injected fault
// has the one effect the rules give it.
#pragma once

#include <cstdint>
#include <string>

#include "fuzz/scenario.h"

namespace fuzz {

struct Outcome {
  std::uint32_t status = 0;
  std::string std_out;         // the report; '?' stands for a hex digit of an address
  bool out_exists = false;     // count.out after the run
  std::string out_bytes;
  int open_at_exit = 0;        // files the run leaves for the OS to release
  int calls = 0;               // fallible OS calls the run makes
  bool bad_byte = false;       // stopped by a byte of the line that is no digit (201, as an OS code can be too)
};

Outcome expected_outcome(const Scenario& scenario);

}  // namespace fuzz
