// Runs the whole program in this process, over the fake OS layer.
#pragma once

#include <cstdint>
#include <string>

namespace fake {

// Runs start-up and census and returns the exit status the run ended with.
// The fake's state (files, standard output, log) shows the rest.
std::uint32_t whole_run();

}  // namespace fake
