// The fault sweep: for each of a few inputs, the whole run is repeated once
// for every fallible OS call it makes, with that one call failing (with
// every code of the error mapping and a few more) or writing short. Each
// time the exit status, the report, count.out, the files left open and the
// calls made after the failure must be what the rules give for that call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "channel/text_channel.h"
#include "tests/support/error_mapping_cases.h"
#include "tests/support/fake_os.h"
#include "tests/support/report_text.h"
#include "tests/support/whole_run.h"

namespace {

// The fallible calls of a run, in the order the run makes them.
enum class Call { open_in, read, open_out, write_out, report };

const char* name_of(Call call) {
  switch (call) {
    case Call::open_in: return "open of count.in";
    case Call::read: return "read of count.in";
    case Call::open_out: return "open of count.out";
    case Call::write_out: return "write of count.out";
    case Call::report: return "write of the report";
  }
  return "?";
}

struct Input {
  const char* name;
  std::string count_in;
  os::FileType std_out;
  std::vector<Call> calls;  // in a run without faults
  const char* count_out;    // after a run without faults; nullptr: the run stops with 201
};

void PrintTo(const Input& input, std::ostream* os) { *os << input.name; }

std::string digits(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('0' + i * 7 % 10);
  return text;
}

// Each read asks for a block.
constexpr std::size_t block = TextChannel::block_size;

using enum Call;
const os::FileType pipe = os::FileType::pipe;
const os::FileType console = os::FileType::character;

const Input inputs[] = {
    {"short_line", "112233\r\n", pipe, {open_in, read, open_out, write_out}, "3"},
    {"empty", "", pipe, {open_in, read, open_out, write_out}, "0"},
    // The last read of a file without a line end finds its end.
    {"no_line_end", "5", pipe, {open_in, read, read, open_out, write_out}, "1"},
    {"long_line", digits(block + 44) + "\r\n9x", pipe, {open_in, read, read, open_out, write_out}, "10"},
    {"letter", "12a3", pipe, {open_in, read, report}, nullptr},
    {"letter_first_in_block_2", digits(block) + "a", pipe, {open_in, read, read, report}, nullptr},
    // A console takes each of the four lines as it ends.
    {"letter_on_console", "x", console, {open_in, read, report, report, report, report}, nullptr},
};

// Every code of the error mapping's table, each with what it comes to.
const std::vector<error_mapping::Case> codes = [] {
  std::vector<error_mapping::Case> all;
  using Group = std::span<const error_mapping::Case>;
  for (const Group group : {Group(error_mapping::device_errors), Group(error_mapping::access_denied),
                            Group(error_mapping::pass_through), Group(error_mapping::never_zero)})
    all.insert(all.end(), group.begin(), group.end());
  return all;
}();

const std::string old_content = "old\n";

struct Outcome {
  std::uint32_t status;
  std::string output;
  std::vector<std::string> output_writes;
  std::optional<std::string> count_out;  // nullopt: absent
  int open_at_exit;
  int most_open;
  int calls;
  std::vector<std::string> log;
};

// A fault: fail the call with a code, or make a write short.
struct Fault {
  int call = 0;  // 0: none
  std::optional<os::ErrorCode> code;
};

Outcome run(const Input& input, bool old_out, const Fault& fault) {
  fake::reset();
  fake::Os& os = fake::state();
  os.files["count.in"].bytes = input.count_in;
  if (old_out) os.files["count.out"].bytes = old_content;
  os.output_type = input.std_out;
  if (fault.call != 0 && fault.code) fake::fail_call(fault.call, *fault.code);
  if (fault.call != 0 && !fault.code) fake::short_write_at(fault.call);
  Outcome outcome;
  outcome.status = fake::whole_run();
  outcome.output = os.output;
  outcome.output_writes = os.output_writes;
  const auto out = os.files.find("count.out");
  if (out != os.files.end()) outcome.count_out = out->second.bytes;
  outcome.open_at_exit = os.open_handles;
  outcome.most_open = os.most_open;
  outcome.calls = os.fallible_calls;
  outcome.log = os.log;
  EXPECT_EQ(os.files["count.in"].bytes, input.count_in) << "count.in is never written";
  return outcome;
}

// The number of distinct digits among the bytes that the reads before call
// `call` delivered (all digits: the run went on reading).
std::string answer_before(const Input& input, const Outcome& clean, int call) {
  const std::string read = "read count.in " + std::to_string(block) + " -> ";
  std::size_t delivered = 0;
  int calls = 0;
  for (const std::string& line : clean.log) {
    if (line.rfind("close", 0) == 0) continue;
    if (++calls == call) break;
    if (line.rfind(read, 0) == 0) delivered += std::stoul(line.substr(read.size()));
  }
  const std::set<char> seen(input.count_in.begin(), input.count_in.begin() + static_cast<std::ptrdiff_t>(delivered));
  return std::to_string(seen.size());
}

// The log of the clean run up to the entry of call `call`, without it.
std::vector<std::string> log_before(const Outcome& clean, int call) {
  std::vector<std::string> before;
  int calls = 0;
  for (const std::string& line : clean.log) {
    if (line.rfind("close", 0) != 0 && ++calls == call) break;
    before.push_back(line);
  }
  return before;
}

std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class FaultSweep : public testing::TestWithParam<std::tuple<Input, bool>> {
 protected:
  const Input& input() const { return std::get<0>(GetParam()); }
  bool old_out() const { return std::get<1>(GetParam()); }
  std::optional<std::string> untouched_out() const {
    return old_out() ? std::optional<std::string>(old_content) : std::nullopt;
  }

  // Without a fault: the calls the table lists, and the answer or a 201 stop.
  Outcome clean_run() {
    const Outcome clean = run(input(), old_out(), {});
    EXPECT_EQ(clean.calls, static_cast<int>(input().calls.size()));
    EXPECT_LE(clean.most_open, 1);
    if (input().count_out != nullptr) {
      EXPECT_EQ(clean.status, 0u);
      EXPECT_EQ(clean.output, "");
      EXPECT_EQ(clean.count_out, input().count_out);
      EXPECT_EQ(clean.open_at_exit, 0);
    } else {
      EXPECT_EQ(clean.status, 201u);
      expect_report(clean, 201, "range check");
      EXPECT_EQ(clean.count_out, untouched_out());
      EXPECT_EQ(clean.open_at_exit, 1) << "count.in stays open for the OS to release";
    }
    return clean;
  }

  // The report of a stop after `place`; one error address for each place.
  void expect_report(const Outcome& run, std::uint16_t number, const char* place) {
    const auto report = report::parse(run.output);
    ASSERT_TRUE(report) << "not a report: " << run.output;
    EXPECT_EQ(report->number, number);
    const auto site = error_address.emplace(place, report->address).first;
    EXPECT_EQ(site->second, report->address) << "one error address for every stop after the " << place;
    if (!census_return) census_return = report->census_return;
    EXPECT_EQ(report->census_return, *census_return);
  }

  // What the report writes before call `call` delivered in the clean run.
  std::string report_before(const Outcome& clean, int call) const {
    const auto earlier = std::count(input().calls.begin(), input().calls.begin() + call - 1, report);
    std::string delivered;
    for (std::ptrdiff_t w = 0; w < earlier; ++w) delivered += clean.output_writes.at(static_cast<std::size_t>(w));
    return delivered;
  }

  // Each place of a stop has its own error address.
  void expect_distinct_error_addresses() const {
    std::set<std::uint32_t> distinct;
    for (const auto& [site, address] : error_address) distinct.insert(address);
    EXPECT_EQ(distinct.size(), error_address.size());
  }

  std::map<std::string, std::uint32_t> error_address;
  std::optional<std::uint32_t> census_return;
};

TEST_P(FaultSweep, EachCallFailingWithEachCode) {
  const Outcome clean = clean_run();
  for (int call = 1; call <= static_cast<int>(input().calls.size()); ++call) {
    const Call kind = input().calls[call - 1];
    for (const error_mapping::Case& code : codes) {
      SCOPED_TRACE(testing::Message() << name_of(kind) << " (call " << call << ") fails with " << code.code);
      const Outcome faulted = run(input(), old_out(), {call, code.code});
      EXPECT_LE(faulted.most_open, 1);
      // After a failure, nothing but the report's writes (a failed report
      // write skips the rest).
      const int report_writes = input().std_out == console ? 4 : 1;
      if (kind == report) {
        EXPECT_EQ(faulted.calls, call);
      } else if (!(kind == read && code.code == 109)) {
        EXPECT_EQ(faulted.calls, call + report_writes);
      }
      const std::vector<std::string> before = log_before(clean, call);
      switch (kind) {
        case open_in:
        case open_out:
          EXPECT_EQ(faulted.status, code.status);
          expect_report(faulted, code.number, name_of(kind));
          EXPECT_EQ(faulted.count_out, untouched_out());
          EXPECT_EQ(faulted.open_at_exit, 0);
          EXPECT_EQ(faulted.log, joined(before, {kind == open_in ? "open count.in r" : "open count.out w"}));
          break;
        case read:
          if (code.code == 109) {
            // A broken pipe is the end of the data: the run completes on
            // what was read before.
            EXPECT_EQ(faulted.status, 0u);
            EXPECT_EQ(faulted.output, "");
            EXPECT_EQ(faulted.count_out, answer_before(input(), clean, call));
            EXPECT_EQ(faulted.open_at_exit, 0);
            EXPECT_EQ(faulted.log, joined(log_before(clean, call),
                                          {"read failed", "close count.in", "open count.out w",
                                           "write count.out " + std::to_string(faulted.count_out->size()) + " -> " +
                                               std::to_string(faulted.count_out->size()),
                                           "close count.out"}));
            break;
          }
          // Surfaces at the check after the close, which does nothing:
          // count.in stays open.
          EXPECT_EQ(faulted.status, code.status);
          expect_report(faulted, code.number, name_of(kind));
          EXPECT_EQ(faulted.count_out, untouched_out());
          EXPECT_EQ(faulted.open_at_exit, 1);
          EXPECT_EQ(faulted.log, joined(before, {"read failed"}));
          break;
        case write_out:
          // Whatever the OS said, 101, after the handle is released.
          EXPECT_EQ(faulted.status, 101u);
          expect_report(faulted, 101, name_of(kind));
          EXPECT_EQ(faulted.count_out, "");
          EXPECT_EQ(faulted.open_at_exit, 0);
          EXPECT_EQ(faulted.log, joined(before, {"write failed", "close count.out"}));
          break;
        case report:
          // The rest of the report is skipped; the status stays.
          EXPECT_EQ(faulted.status, clean.status);
          EXPECT_EQ(faulted.output, report_before(clean, call));
          EXPECT_EQ(faulted.count_out, clean.count_out);
          EXPECT_EQ(faulted.open_at_exit, clean.open_at_exit);
          EXPECT_EQ(faulted.log, joined(clean.log, {"write failed"}));
          break;
      }
    }
  }
  expect_distinct_error_addresses();
}

TEST_P(FaultSweep, EachCallWritingShort) {
  const Outcome clean = clean_run();
  for (int call = 1; call <= static_cast<int>(input().calls.size()); ++call) {
    const Call kind = input().calls[call - 1];
    SCOPED_TRACE(testing::Message() << name_of(kind) << " (call " << call << ") writes short");
    const Outcome faulted = run(input(), old_out(), {call, std::nullopt});
    EXPECT_LE(faulted.most_open, 1);
    switch (kind) {
      case open_in:
      case read:
      case open_out:
        // Only a write can come up short: the run is the clean one.
        EXPECT_EQ(faulted.status, clean.status);
        EXPECT_EQ(faulted.output, clean.output);
        EXPECT_EQ(faulted.count_out, clean.count_out);
        EXPECT_EQ(faulted.log, clean.log);
        break;
      case write_out: {
        // The file keeps what the OS took: "1" of "10", nothing of a single digit.
        const std::string number = input().count_out;
        EXPECT_EQ(faulted.status, 101u);
        expect_report(faulted, 101, name_of(kind));
        EXPECT_EQ(faulted.calls, call + 1);
        EXPECT_EQ(faulted.count_out, number.substr(0, number.size() - 1));
        EXPECT_EQ(faulted.open_at_exit, 0);
        EXPECT_EQ(faulted.log,
                  joined(log_before(clean, call),
                         {"write count.out " + std::to_string(number.size()) + " -> " +
                              std::to_string(number.size() - 1),
                          "close count.out"}));
        break;
      }
      case report: {
        // The short write is the last one; the status stays.
        const std::string delivered = report_before(clean, call);
        const std::string& cut = clean.output_writes.at(static_cast<std::size_t>(
            std::count(input().calls.begin(), input().calls.begin() + call - 1, report)));
        EXPECT_EQ(faulted.status, clean.status);
        EXPECT_EQ(faulted.output, delivered + cut.substr(0, cut.size() - 1));
        EXPECT_EQ(faulted.calls, call) << "nothing written after the short write";
        EXPECT_EQ(faulted.log, clean.log);
        break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, FaultSweep, testing::Combine(testing::ValuesIn(inputs), testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_over_old_count_out" : "");
                         });

}  // namespace
