// The census: how many different decimal digits the first line of count.in
// holds, written to count.out.
#pragma once

#include <cstdint>

#include "channel/text_channel.h"

// The whole state of the run.
extern std::int64_t MAS[10];  // the tally; slot k (1 to 10, at MAS[k - 1]) counts the byte 47 + k
extern std::uint8_t I;        // the slot index of both passes over MAS
extern std::uint8_t KIL;      // the number of slots still 0 after the scan
extern char SYM;              // the byte just read
extern TextChannel F;         // count.in, then count.out

// Readies the process, takes the standard handles, opens the standard
// channels and clears the pending I/O result. Reads and writes nothing.
void start_up();

// Runs the census once and ends the process, normally or through the error
// stop. Not declared noreturn: the error report's third line shows its
// return address, which must lie in the caller, after the call.
void census();
