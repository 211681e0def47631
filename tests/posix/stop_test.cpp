// The error stop and the normal end over the real POSIX layer, each in a
// child process: the bytes that reach standard output and the exit status
// that waitpid sees.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "census/census.h"
#include "channel/text_channel.h"
#include "checks/checks.h"
#include "checks/io_result.h"
#include "tests/support/pending.h"
#include "checks/stop.h"
#include "os/os.h"
#include "tests/posix/child_process.h"
#include "tests/posix/temp_dir.h"
#include "tests/support/report_text.h"

namespace {

// Two places in the code, to stand for the error address and the census's
// return address; the child is a fork of this process, so both map alike.
[[gnu::noinline]] void error_place() { ::getpid(); }
[[gnu::noinline]] void census_place() { ::getppid(); }

const void* code(void (*function)()) {
  return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(function));
}

std::string expected_report(ErrorNumber number) {
  return report::expected(number, os::code_address(code(error_place)), os::code_address(code(census_place)));
}

// The child's side: the start-up as the program runs it, then the stop.
void start_and_stop(ErrorNumber number) {
  start_up();
  note_census_return(code(census_place));
  error_stop(number, code(error_place));
}

class StopInAChild : public InTempDir {};

struct StatusCase {
  ErrorNumber number;
  int status;
};

class ErrorStopInAChild : public InTempDir, public testing::WithParamInterface<StatusCase> {};

TEST_P(ErrorStopInAChild, WritesTheReportAndExitsWithItsStatus) {
  const ChildEnd end = run_in_child(Stdout::pipe, [] { start_and_stop(GetParam().number); });
  ASSERT_TRUE(end.exited) << "killed by signal " << end.signal;
  EXPECT_EQ(end.status, GetParam().status);
  EXPECT_EQ(end.out, expected_report(GetParam().number));
  EXPECT_EQ(end.err, "");
}

INSTANTIATE_TEST_SUITE_P(Numbers, ErrorStopInAChild,
                         testing::Values(StatusCase{201, 201}, StatusCase{2, 2}, StatusCase{101, 101},
                                         StatusCase{300, 44}, StatusCase{512, 255}, StatusCase{256, 255}),
                         [](const auto& info) { return "number_" + std::to_string(info.param.number); });

TEST_F(StopInAChild, ToAFileTheFourCrLfLinesArrive) {
  const ChildEnd end = run_in_child(Stdout::file, [] { start_and_stop(201); });
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 201);
  EXPECT_EQ(contents("stdout.txt"), expected_report(201));
  EXPECT_EQ(end.err, "");
}

// The report goes nowhere, not even into a file the run opened afterwards
// (which would have been given descriptor 1), and the status stays.
TEST_F(StopInAChild, StdoutClosedAtStartNoReportAnywhere) {
  const ChildEnd end = run_in_child(Stdout::closed, [] {
    start_up();
    note_census_return(code(census_place));
    TextChannel later;
    ASSIGN(later, "later.out");
    REWRITE(later);
    if (pending() != error::none) ::_exit(252);
    error_stop(201, code(error_place));
  });
  ASSERT_TRUE(end.exited) << "killed by signal " << end.signal;
  EXPECT_EQ(end.status, 201);
  EXPECT_EQ(contents("later.out"), "");
  EXPECT_EQ(end.err, "");
}

// Not killed by SIGPIPE: the write fails, and the stop ends as it would have.
TEST_F(StopInAChild, StdoutAPipeWithNoReaderKeepsTheStatus) {
  const ChildEnd end = run_in_child(Stdout::reader_gone, [] { start_and_stop(300); });
  ASSERT_TRUE(end.exited) << "killed by signal " << end.signal;
  EXPECT_EQ(end.status, 44);
  EXPECT_EQ(end.err, "");
}

// Code after the call keeps it a call, so its return address is here.
volatile int calls_returned = 0;
[[gnu::noinline]] void io_check_here() {
  io_check();
  calls_returned = calls_returned + 1;
}

TEST_F(StopInAChild, IoCheckStopsWithThePendingResultAtItsReturnAddress) {
  const ChildEnd end = run_in_child(Stdout::pipe, [] {
    start_up();
    note_census_return(code(census_place));
    set_pending(2);
    io_check_here();
  });
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 2);
  const auto parts = report::parse(end.out);
  ASSERT_TRUE(parts) << end.out;
  EXPECT_EQ(parts->number, 2u);
  EXPECT_EQ(parts->census_return, os::code_address(code(census_place)));
  const std::uint32_t caller = os::code_address(code(io_check_here));
  EXPECT_GT(parts->address - caller, 0u);
  EXPECT_LT(parts->address - caller, 128u) << "not inside the caller";
}

TEST_F(StopInAChild, NormalEndWritesNothingAndExitsZero) {
  const ChildEnd end = run_in_child(Stdout::pipe, [] {
    start_up();
    normal_end();
  });
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(end.err, "");
}

}  // namespace
