#include "fuzz/model.h"

#include <algorithm>
#include <set>

#include "channel/text_channel.h"
#include "os/os.h"

namespace fuzz {
namespace {

enum class Strike { none, fail, short_write };

// Numbers the fallible calls in the order the run makes them and tells
// which one meets the fault.
struct Calls {
  const Scenario& scenario;
  int count = 0;

  Strike next() {
    if (++count != scenario.fault_call) return Strike::none;
    return scenario.short_write ? Strike::short_write : Strike::fail;
  }
};

std::uint16_t error_number(std::uint32_t code) {
  // The device errors, 150 to 162.
  if (code >= os::error_write_protect && code <= os::error_gen_failure) return static_cast<std::uint16_t>(code + 131);
  if (code == os::error_sharing_violation || code == os::error_dir_not_empty || code == os::error_already_exists)
    return 5;
  const auto low = static_cast<std::uint16_t>(code & 0xFFFF);
  return low == 0 ? 162 : low;  // a failure never reads as success
}

Outcome stop(Outcome outcome, std::uint16_t number, Calls& calls) {
  outcome.status = number % 256 == 0 ? 255 : number % 256;
  const std::string address = "????????";
  const std::string lines[] = {"Runtime error " + std::to_string(number) + " at $" + address + "\r\n",
                               "  $" + address + "\r\n", "  $" + address + "\r\n", "\r\n"};
  // A console takes each line as it ends; anything else the whole report
  // at the flush. The first write that fails ends the report.
  const StdOut std_out = calls.scenario.std_out;
  const int writes = std_out == StdOut::console ? 4 : 1;
  for (int w = 0; w < writes; ++w) {
    const std::string text = writes == 4 ? lines[w] : lines[0] + lines[1] + lines[2] + lines[3];
    const Strike strike = calls.next();
    if (std_out == StdOut::closed || strike == Strike::fail) break;
    if (strike == Strike::short_write) {
      outcome.std_out += text.substr(0, text.size() - 1);
      break;
    }
    outcome.std_out += text;
  }
  outcome.calls = calls.count;
  return outcome;
}

}  // namespace

Outcome expected_outcome(const Scenario& s) {
  Calls calls{s};
  Outcome outcome;
  outcome.out_exists = s.old_out || s.files == Files::out_read_only || s.files == Files::out_directory ||
                       s.files == Files::out_held;
  if (outcome.out_exists && s.files != Files::out_directory) outcome.out_bytes = old_out_content;

  // Opening count.in.
  const std::uint32_t in_refusal = s.files == Files::in_missing     ? os::error_file_not_found
                                   : s.files == Files::in_held      ? os::error_sharing_violation
                                   : s.files == Files::in_directory ? os::error_access_denied
                                                                    : 0;
  if (calls.next() == Strike::fail) return stop(outcome, error_number(s.code), calls);
  if (in_refusal != 0) return stop(outcome, error_number(in_refusal), calls);
  outcome.open_at_exit = 1;

  // The first line, read strictly in order: a read only when every byte
  // read so far has been looked at.
  std::set<char> digits;
  std::size_t looked_at = 0;
  std::size_t delivered = 0;
  std::size_t reads = 0;
  for (;;) {
    if (looked_at == delivered) {
      if (calls.next() == Strike::fail) {
        if (s.code == os::error_broken_pipe) break;  // a broken pipe is the end of the data
        // Surfaces at the check after the close, which leaves count.in open.
        return stop(outcome, error_number(s.code), calls);
      }
      // A read asks for a whole block, and gets at most what the scenario allows.
      const std::size_t got =
          std::min<std::size_t>({read_limit(s, reads++), TextChannel::block_size, s.input.size() - delivered});
      if (got == 0) break;
      delivered += got;
    }
    const char byte = s.input[looked_at];
    if (byte == '\r' || byte == '\n' || byte == '\x1a') break;
    if (byte < '0' || byte > '9') {
      outcome.bad_byte = true;
      return stop(outcome, 201, calls);
    }
    digits.insert(byte);
    ++looked_at;
  }
  outcome.open_at_exit = 0;

  // Creating count.out.
  const std::uint32_t out_refusal = s.files == Files::out_held ? os::error_sharing_violation
                                    : s.files == Files::out_read_only || s.files == Files::out_directory
                                        ? os::error_access_denied
                                        : 0;
  if (calls.next() == Strike::fail) return stop(outcome, error_number(s.code), calls);
  if (out_refusal != 0) return stop(outcome, error_number(out_refusal), calls);
  outcome.out_exists = true;
  outcome.out_bytes.clear();

  // The close hands the number over in one write.
  const std::string number = std::to_string(digits.size());
  switch (calls.next()) {
    case Strike::fail:
      return stop(outcome, 101, calls);
    case Strike::short_write:
      outcome.out_bytes = number.substr(0, number.size() - 1);
      return stop(outcome, 101, calls);
    case Strike::none:
      outcome.out_bytes = number;
  }
  outcome.calls = calls.count;
  return outcome;
}

}  // namespace fuzz
