// The fuzz target: runs the whole program over the fake OS layer on one
// decoded input (see scenario.h), with the digit counter it names behind a
// watch (counters.h), and holds the outcome against the model. Any
// difference prints both and aborts, which the fuzzer keeps as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "channel/text_channel.h"
#include "fuzz/counters.h"
#include "fuzz/model.h"
#include "fuzz/scenario.h"
#include "tests/support/fake_os.h"
#include "tests/support/whole_run.h"

namespace {

// Turns the scenario into the fake OS's files, standard output, read limits and at most one fault.
// The reset comes first because the fake's state is shared by every input that the process runs.
void set_up(const fuzz::Scenario& s) {
  fake::reset();
  fake::Os& os = fake::state();
  using fuzz::Files;
  // A missing count.in gets no entry at all. Since files holds a single value, at most one of the
  // two files is in an unusual state.
  if (s.files != Files::in_missing) {
    fake::File& in = os.files["count.in"];
    in.bytes = s.input;
    in.held_elsewhere = s.files == Files::in_held;
    in.directory = s.files == Files::in_directory;
  }
  // A read-only, held or directory count.out has to exist to be in that state, so these cases
  // create the entry even when old_out is false.
  if (s.old_out || s.files == Files::out_read_only || s.files == Files::out_directory ||
      s.files == Files::out_held) {
    fake::File& out = os.files["count.out"];
    out.directory = s.files == Files::out_directory;
    out.bytes = out.directory ? "" : fuzz::old_out_content;
    out.read_only = s.files == Files::out_read_only;
    out.held_elsewhere = s.files == Files::out_held;
  }
  switch (s.std_out) {
    case fuzz::StdOut::pipe: os.output_type = os::FileType::pipe; break;
    case fuzz::StdOut::console: os.output_type = os::FileType::character; break;
    case fuzz::StdOut::disk: os.output_type = os::FileType::disk; break;
    case fuzz::StdOut::closed: os.output_valid = false; break;
  }
  // Each read returns at least one byte until the end, so this many limits cover the file.
  for (std::size_t n = 0; n <= s.input.size(); ++n) os.read_sizes.push_back(fuzz::read_limit(s, n));
  // Call number 0 means that no fault is planned. Otherwise the chosen call either writes short or
  // fails with the scenario's code.
  if (s.fault_call == 0) return;
  if (s.short_write) fake::short_write_at(s.fault_call);
  else fake::fail_call(s.fault_call, s.code);
}

// The backslash is escaped as well, so that a literal \x0A in the data cannot be mistaken for an
// escaped line feed.
std::string printable(const std::string& bytes) {
  std::string text;
  for (const unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text;
}

// Every read asks for a whole buffer.
bool reads_ask_a_block(const std::vector<std::string>& log) {
  // The arrow after the number ends it: with a block of 256, a read that asked for 2560 does not
  // match.
  const std::string asked = "read count.in " + std::to_string(TextChannel::block_size) + " -> ";
  for (const std::string& line : log)
    if (line.rfind("read count.in ", 0) == 0 && line.rfind(asked, 0) != 0) return false;
  return true;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The report as expected, each '?' matching an uppercase hex digit. Where
// both are there, the error address of line 2 repeats that of line 1, and
// line 3 always shows the same return address of the census.
bool report_matches(const std::string& expected, const std::string& actual) {
  // Equal lengths let the loop index both strings with one counter.
  if (expected.size() != actual.size()) return false;
  // Collects the digits under the '?' marks, eight to an address: a full report gives 24, that is
  // the error address twice and then the census's return address.
  std::string addresses;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != '?') {
      if (expected[i] != actual[i]) return false;
    } else {
      if (!is_hex_digit(actual[i])) return false;
      addresses += actual[i];
    }
  }
  if (addresses.size() >= 16 && addresses.compare(0, 8, addresses, 8, 8) != 0) return false;
  if (addresses.size() == 24) {
    // Set by the first full report in this process and kept across inputs, so each later report is
    // held against that one.
    static const std::string census_return = addresses.substr(16);
    if (addresses.substr(16) != census_return) return false;
  }
  return true;
}

// A byte of the line that is not a digit stops the run at the one range
// check a line can fail, the plain path's, wherever the byte lies and
// whichever counter took the digits before it: every run that stops so, over
// the whole corpus or fuzzing session, shows the same error address. (A
// failed open or read whose OS code is 201 stops with 201 too, elsewhere.)
bool bad_byte_at_its_one_place(const fuzz::Outcome& expected, const std::string& output) {
  if (!expected.bad_byte) return true;
  const std::size_t dollar = output.find('$');
  if (dollar == std::string::npos || output.size() < dollar + 9) return true;  // no report, or cut short
  static const std::string first_address = output.substr(dollar + 1, 8);
  return output.compare(dollar + 1, 8, first_address) == 0;
}

// Takes the status as an argument and reads the rest of the actual outcome from the fake OS, so it
// must run before the next reset. count.out may be absent, hence the tests against end() before
// its bytes are used.
[[noreturn]] void mismatch(const char* what, const fuzz::Scenario& s, fuzz::Counter counter,
                           const fuzz::Outcome& expected, std::uint32_t status) {
  const fake::Os& os = fake::state();
  const auto out = os.files.find("count.out");
  std::fprintf(stderr,
               "census_fuzz: %s differs\n"
               "  fault at call %d: code %u%s; std_out %d; files %d; old count.out %d; read sizes %zu%s; counter %s\n"
               "  count.in: \"%s\"\n"
               "  expected: status %u, std_out \"%s\", count.out %s\"%s\", open at exit %d, calls %d\n"
               "  actual:   status %u, std_out \"%s\", count.out %s\"%s\", open at exit %d, calls %d, most open %d\n",
               what, s.fault_call, s.code, s.short_write ? " (short write)" : "", static_cast<int>(s.std_out),
               static_cast<int>(s.files), s.old_out, s.sizes.size(), s.repeat_sizes ? " repeated" : "",
               fuzz::name(counter),
               printable(s.input).c_str(), expected.status, printable(expected.std_out).c_str(),
               expected.out_exists ? "" : "absent ", printable(expected.out_bytes).c_str(), expected.open_at_exit,
               expected.calls, status, printable(os.output).c_str(), out == os.files.end() ? "absent " : "",
               out == os.files.end() ? "" : printable(out->second.bytes).c_str(), os.open_handles,
               os.fallible_calls, os.most_open);
  for (const std::string& line : os.log) std::fprintf(stderr, "    %s\n", line.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Scenario s = fuzz::decode(data, size);
  const fuzz::Outcome expected = fuzz::expected_outcome(s);
  set_up(s);
  const fuzz::Counter counter = fuzz::use_counter(s.counter);
  const std::uint32_t status = fake::whole_run();

  const fake::Os& os = fake::state();
  if (status != expected.status) mismatch("exit status", s, counter, expected, status);
  if (!report_matches(expected.std_out, os.output)) mismatch("standard output", s, counter, expected, status);
  if (!bad_byte_at_its_one_place(expected, os.output))
    mismatch("the error address of a bad byte", s, counter, expected, status);
  const auto out = os.files.find("count.out");
  if ((out != os.files.end()) != expected.out_exists) mismatch("count.out's existence", s, counter, expected, status);
  if (out != os.files.end() && out->second.bytes != expected.out_bytes)
    mismatch("count.out's content", s, counter, expected, status);
  const auto in = os.files.find("count.in");
  if (in != os.files.end() && in->second.bytes != s.input) mismatch("count.in's content", s, counter, expected, status);
  if (os.open_handles != expected.open_at_exit) mismatch("files left open", s, counter, expected, status);
  if (os.most_open > 1) mismatch("files open at once", s, counter, expected, status);
  if (os.fallible_calls != expected.calls) mismatch("the number of OS calls", s, counter, expected, status);
  if (!reads_ask_a_block(os.log)) mismatch("the size asked of a read", s, counter, expected, status);
  if (const char* fault = fuzz::counter_fault()) mismatch(fault, s, counter, expected, status);
  return 0;
}
