// The checks, the error stop and the normal end, over the fake OS layer:
// what reaches standard output, in which writes, and the exit status.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "census/census.h"
#include "channel/text_channel.h"
#include "checks/checks.h"
#include "checks/io_result.h"
#include "tests/support/pending.h"
#include "checks/stop.h"
#include "tests/support/fake_os.h"
#include "tests/support/report_text.h"

namespace {

const void* at(std::uintptr_t address) { return reinterpret_cast<const void*>(address); }

// The fake ends the process by throwing; this is the status it ended with,
// or nothing when the call returned.
std::optional<std::uint32_t> exit_status_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const fake::Exit& exit) {
    return exit.status;
  }
  return std::nullopt;
}

constexpr std::uintptr_t census_return = 0x0040BEEF;

// Standard output opened as the start-up opens it, of the given type.
void start(os::FileType stdout_type = os::FileType::pipe) {
  fake::reset();
  fake::state().output_type = stdout_type;
  start_up();
  note_census_return(at(census_return));
}

// The fake layer gives a code address as it is (cut to 32 bits), so the
// report shows the addresses the stop was handed.
struct ReportCase {
  ErrorNumber number;
  std::uint32_t address;
  std::uint32_t census;
};

class ErrorReport : public testing::TestWithParam<ReportCase> {};

TEST_P(ErrorReport, IsFourCrLfLinesInOneWriteAtTheFlush) {
  const ReportCase& c = GetParam();
  start();
  note_census_return(at(c.census));
  ASSERT_TRUE(exit_status_of([&] { error_stop(c.number, at(c.address)); }));
  const std::string expected = report::expected(c.number, c.address, c.census);
  EXPECT_EQ(fake::state().output, expected);
  EXPECT_EQ(fake::state().output_writes, std::vector<std::string>{expected});
}

INSTANTIATE_TEST_SUITE_P(Numbers, ErrorReport,
                         testing::Values(ReportCase{201, 0x12AB34CD, 0x0040BEEF},
                                         ReportCase{2, 0x00000000, 0xFFFFFFFF},  // zero-padded
                                         ReportCase{65535, 0xABCDEF01, 0x00000010}),
                         [](const auto& info) { return "number_" + std::to_string(info.param.number); });

TEST(ErrorReport, ExactBytes) {
  start();
  ASSERT_TRUE(exit_status_of([] { error_stop(201, at(0x12AB34CD)); }));
  EXPECT_EQ(fake::state().output,
            "Runtime error 201 at $12AB34CD\r\n"
            "  $12AB34CD\r\n"
            "  $0040BEEF\r\n"
            "\r\n");
}

// How the report reaches each kind of standard output: a character device
// (a console) takes each line with a write of its own as the line ends; a
// pipe or a file the whole report at the stop's flush.
struct DeliveryCase {
  const char* name;
  os::FileType stdout_type;
  ErrorNumber number;
  std::uint32_t address;
  std::vector<std::string> writes;
};

class ReportDelivery : public testing::TestWithParam<DeliveryCase> {};

TEST_P(ReportDelivery, OneWritePerLineOnlyOnACharacterDevice) {
  const DeliveryCase& c = GetParam();
  start(c.stdout_type);
  ASSERT_TRUE(exit_status_of([&] { error_stop(c.number, at(c.address)); }));
  EXPECT_EQ(fake::state().output_writes, c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReportDelivery,
    testing::Values(DeliveryCase{"character_device", os::FileType::character, 215, 0x00401A2B,
                                 {"Runtime error 215 at $00401A2B\r\n", "  $00401A2B\r\n", "  $0040BEEF\r\n", "\r\n"}},
                    DeliveryCase{"pipe", os::FileType::pipe, 201, 0x00401A2B,
                                 {report::expected(201, 0x00401A2B, census_return)}},
                    DeliveryCase{"file", os::FileType::disk, 2, 0x00401A2B,
                                 {report::expected(2, 0x00401A2B, census_return)}}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
  ErrorNumber number;
  std::uint32_t status;
};

class ExitStatus : public testing::TestWithParam<StatusCase> {};

// The low 8 bits of the number; 255 where those are 0, so that a failed run
// never exits 0.
TEST_P(ExitStatus, OfTheErrorStop) {
  start();
  EXPECT_EQ(exit_status_of([] { error_stop(GetParam().number, at(0x1000)); }), GetParam().status);
  const auto parts = report::parse(fake::state().output);
  ASSERT_TRUE(parts) << fake::state().output;
  EXPECT_EQ(parts->number, GetParam().number);  // the report keeps it whole
}

INSTANTIATE_TEST_SUITE_P(Numbers, ExitStatus,
                         testing::Values(StatusCase{201, 201}, StatusCase{2, 2}, StatusCase{1, 1},
                                         StatusCase{101, 101}, StatusCase{255, 255}, StatusCase{300, 44},
                                         StatusCase{257, 1}, StatusCase{256, 255}, StatusCase{512, 255},
                                         StatusCase{65535, 255}),
                         [](const auto& info) { return "number_" + std::to_string(info.param.number); });

enum class Breakage { fails, short_ };

struct BrokenReportCase {
  const char* name;
  os::FileType stdout_type;
  int failing_write;  // counted from 1 among the report's writes
  Breakage breakage;
  std::vector<std::string> arrived;
};

class BrokenReport : public testing::TestWithParam<BrokenReportCase> {};

// A report write that fails or comes up short leaves 101 pending, which
// skips every later write; the stop goes on and keeps its exit status.
TEST_P(BrokenReport, SkipsTheRestAndKeepsTheStatus) {
  const BrokenReportCase& c = GetParam();
  start(c.stdout_type);
  if (c.breakage == Breakage::fails)
    fake::fail_call(c.failing_write, 112);
  else
    fake::short_write_at(c.failing_write);
  EXPECT_EQ(exit_status_of([] { error_stop(300, at(0x00401A2B)); }), 44u);
  EXPECT_EQ(fake::state().output_writes, c.arrived);
  EXPECT_EQ(fake::state().fallible_calls, c.failing_write) << "a write after the failed one";
  EXPECT_EQ(pending(), error::write_failed);
}

const std::string whole = report::expected(300, 0x00401A2B, census_return);
const std::string first_line = "Runtime error 300 at $00401A2B\r\n";

INSTANTIATE_TEST_SUITE_P(
    Writes, BrokenReport,
    testing::Values(
        BrokenReportCase{"pipe_fails", os::FileType::pipe, 1, Breakage::fails, {}},
        BrokenReportCase{"pipe_short", os::FileType::pipe, 1, Breakage::short_, {whole.substr(0, whole.size() - 1)}},
        BrokenReportCase{"console_first_fails", os::FileType::character, 1, Breakage::fails, {}},
        BrokenReportCase{"console_second_fails", os::FileType::character, 2, Breakage::fails, {first_line}},
        BrokenReportCase{"console_second_short", os::FileType::character, 2, Breakage::short_,
                         {first_line, "  $00401A2B\r"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorReport, StandardOutputInvalidWritesNothingAndKeepsTheStatus) {
  fake::reset();
  fake::state().output_valid = false;
  start_up();
  EXPECT_EQ(exit_status_of([] { error_stop(201, at(0x1000)); }), 201u);
  EXPECT_EQ(fake::state().output, "");
}

// The census's channel is the run's own business: the stop neither hands
// over what it holds nor closes it.
TEST(ErrorStop, LeavesOtherChannelsAlone) {
  start();
  TextChannel channel;
  ASSIGN(channel, "count.out");
  REWRITE(channel);
  write_integer(channel, 7);
  EXPECT_EQ(exit_status_of([] { error_stop(201, at(0x1000)); }), 201u);
  EXPECT_EQ(fake::state().files["count.out"].bytes, "");
  EXPECT_EQ(fake::state().open_handles, 1);
}

TEST(NormalEnd, WritesNothingAndExitsZero) {
  for (const os::FileType type : {os::FileType::pipe, os::FileType::character}) {
    start(type);
    EXPECT_EQ(exit_status_of([] { normal_end(); }), 0u);
    EXPECT_EQ(fake::state().fallible_calls, 0);
    EXPECT_EQ(fake::state().output, "");
  }
}

TEST(IoCheck, ReturnsWhenNothingIsPending) {
  start();
  EXPECT_EQ(exit_status_of([] { io_check(); }), std::nullopt);
  EXPECT_EQ(fake::state().output, "");
}

// Each check is called from a function of its own, with code after the call
// so that the call is not turned into a jump: the error address must be the
// place in that function where it would have gone on.
volatile int calls_returned = 0;

[[gnu::noinline]] void io_check_here() {
  io_check();
  calls_returned = calls_returned + 1;
}
[[gnu::noinline]] void range_check_fails_here() {
  range_check_failed();
  calls_returned = calls_returned + 1;
}
[[gnu::noinline]] void overflow_check_fails_here() {
  overflow_check_failed();
  calls_returned = calls_returned + 1;
}

struct CheckCase {
  const char* name;
  ErrorNumber pending;
  void (*caller)();
  ErrorNumber number;
  std::uint32_t status;
};

class FailedCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(FailedCheck, StopsWithItsNumberAtTheCallersReturnAddress) {
  const CheckCase& c = GetParam();
  start();
  set_pending(c.pending);
  EXPECT_EQ(exit_status_of(c.caller), c.status);
  // The I/O check clears the result before the report, or the report's own
  // writes would find it pending and be skipped.
  EXPECT_EQ(pending(), error::none);
  const auto parts = report::parse(fake::state().output);
  ASSERT_TRUE(parts) << fake::state().output;
  EXPECT_EQ(parts->number, c.number);
  EXPECT_EQ(parts->census_return, census_return);
  const auto caller = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(c.caller));  // as the fake gives it
  EXPECT_GT(parts->address - caller, 0u);
  EXPECT_LT(parts->address - caller, 128u) << "not inside the caller";
}

INSTANTIATE_TEST_SUITE_P(Checks, FailedCheck,
                         testing::Values(CheckCase{"io_2", 2, io_check_here, 2, 2},
                                         CheckCase{"io_300", 300, io_check_here, 300, 44},
                                         CheckCase{"range", 0, range_check_fails_here, 201, 201},
                                         CheckCase{"overflow", 0, overflow_check_fails_here, 215, 215}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
