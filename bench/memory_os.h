// A lean OS layer in memory for the benchmarks: count.in is a block of
// bytes that the benchmark owns, reads copy from it, and nothing is logged
// or allocated per call, so the census's own cost per byte shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace memory_os {

// Thrown by os::exit_process, so that a whole run fits in one iteration.
struct Exit {
  std::uint32_t status;
};

// Makes `bytes` the content of count.in (not copied: keep them alive) and
// empties count.out.
void set_input(std::string_view bytes);

// What the last run wrote to count.out.
std::string_view output();

}  // namespace memory_os
