// An OS layer in memory for tests: files are strings, standard output is a
// string, and any fallible call (open, read, write) can be made to fail with
// any code, or a write to come up short. exit_process throws fake::Exit, so
// a whole run, error stops included, can be watched from inside one process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "os/os.h"

namespace fake {

struct File {
  std::string bytes;
  bool directory = false;       // opens fail with error_access_denied, as Win32's do
  bool held_elsewhere = false;  // another process holds it: opens fail with error_sharing_violation
  bool read_only = false;       // opens for writing fail with error_access_denied
};

// Thrown by os::exit_process.
struct Exit {
  std::uint32_t status;
};

enum class Fault {
  none,
  fail,   // the call fails with `code`
  short_  // a write takes one byte less than it was given (none of a single byte)
};

struct Os {
  std::map<std::string, File> files;

  // Standard output: everything written, and each write as it came.
  std::string output;
  std::vector<std::string> output_writes;
  os::FileType output_type = os::FileType::pipe;
  bool output_valid = true;  // false: the handle is invalid, as for a closed stream

  // The most each read of a file returns, in turn; after the list, a full read.
  std::vector<std::uint32_t> read_sizes;

  // Fault injection: the fallible call number `fault_at` (counted from 1
  // over open_file, read_file and write_file) meets `fault`.
  int fault_at = 0;
  Fault fault = Fault::none;
  os::ErrorCode fault_code = 0;
  bool fault_hit = false;

  int fallible_calls = 0;
  int open_handles = 0;  // files opened and not yet closed
  int most_open = 0;     // the most files open at once
  std::vector<std::string> log;  // one line per call, e.g. "open count.in w", "read count.in 256 -> 8" (asked for 256, got 8)

  // Called with the name at the start of each open_file: lets a test step in
  // at a known point of a run, e.g. to set up state no real input can reach.
  std::function<void(const std::string&)> before_open;
};

// The state behind the os:: functions. reset() gives a fresh one.
Os& state();
void reset();

// Fails the n-th fallible call from now on with `code`.
void fail_call(int n, os::ErrorCode code);
void short_write_at(int n);

}  // namespace fake
