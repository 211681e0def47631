// The error report as the tests expect it, written with printf's formatting
// rather than the program's own, and read back into its parts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace report {

// The four lines: the number and error address, the error address again,
// the census's return address, an empty line; each ends with CR LF.
inline std::string expected(unsigned number, std::uint32_t address, std::uint32_t census_return) {
  char text[96];
  std::snprintf(text, sizeof text, "Runtime error %u at $%08X\r\n  $%08X\r\n  $%08X\r\n\r\n", number,
                static_cast<unsigned>(address), static_cast<unsigned>(address),
                static_cast<unsigned>(census_return));
  return text;
}

struct Parts {
  unsigned number;
  std::uint32_t address;
  std::uint32_t census_return;
};

// The parts of a report whose bytes are exactly the expected ones, else
// nothing. sscanf is lenient (blanks, lowercase); the comparison is not.
inline std::optional<Parts> parse(const std::string& text) {
  unsigned number = 0, address = 0, again = 0, census = 0;
  if (std::sscanf(text.c_str(), "Runtime error %u at $%8x\r\n  $%8x\r\n  $%8x", &number, &address, &again,
                  &census) != 4)
    return std::nullopt;
  if (again != address || text != expected(number, address, census)) return std::nullopt;
  return Parts{number, address, census};
}

}  // namespace report
