// One fuzz input, decoded: the bytes of count.in, how the OS hands them
// out, what the directory holds, where standard output goes, the one OS
// call that fails, and the digit counter the census uses.
//
// Layout of an input (bytes past its end read as 0, so an empty input is a
// plain run on an empty count.in):
//   bytes 0-1  the fallible call that meets the fault, counted from 1 over
//              opens, reads and writes, little-endian; 0 for none
//   bytes 2-5  the OS error code of the failure, little-endian
//   byte 6     bit 0: a short write instead of a failure
//              bits 1-2: standard output is a pipe, a console, a disk file, closed
//              bits 3-5: the directory (see Files)
//              bit 6: the read sizes repeat over the whole file
//              bit 7: count.out exists beforehand
//   byte 7     bits 0-3: the number of read sizes that follow
//              bits 4-5: the digit counter (see Counter)
//              bits 6-7: unused
//   then       one byte per read: that read returns at most byte + 1 bytes
//   the rest   count.in
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

enum class StdOut : std::uint8_t { pipe, console, disk, closed };

enum class Files : std::uint8_t {
  plain,             // count.in present, count.out as bit 7 says
  in_missing,        // opening count.in fails with 2
  in_held,           // another process holds count.in: 32
  in_directory,      // count.in is a directory: 5
  out_read_only,     // count.out exists and is read-only: 5
  out_directory,     // count.out is a directory: 5
  out_held,          // another process holds count.out: 32
  plain_too,         // spare value, a plain run
};

// The digit counter the census uses (census/digit_counter.h): the one the
// build chooses for this CPU, or one by name. Any counter no wider than the
// build's choice can be named: on x86 with AVX2 all three, on x86 without it
// and on aarch64 by_16 and scalar, elsewhere scalar alone. Any other stands
// for the build's own (fuzz/counters.cpp).
enum class Counter : std::uint8_t { own, by_16, scalar, by_32 };

struct Scenario {
  int fault_call = 0;  // 0: nothing fails
  std::uint32_t code = 0;
  bool short_write = false;
  StdOut std_out = StdOut::pipe;
  Files files = Files::plain;
  bool repeat_sizes = false;
  bool old_out = false;             // count.out exists with old content before the run
  Counter counter = Counter::own;
  std::vector<std::uint32_t> sizes; // 1 to 256 each (a byte of the input, plus 1)
  std::string input;                // count.in
};

Scenario decode(const std::uint8_t* data, std::size_t size);

// The most bytes read number `n` (from 0) of count.in may return.
std::uint32_t read_limit(const Scenario& scenario, std::size_t n);

// What count.out holds before the run, when it exists.
inline const std::string old_out_content = "old\n";

}  // namespace fuzz
