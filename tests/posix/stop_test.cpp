// The error stop and the normal end over the real POSIX layer, each in a
// child process: the bytes that reach standard output and the exit status
// that waitpid sees.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "census/census.h"
#include "channel/standard.h"
#include "channel/text_channel.h"
#include "checks/checks.h"
#include "checks/io_result.h"
#include "tests/support/pending.h"
#include "checks/stop.h"
#include "os/os.h"
#include "tests/posix/child_process.h"
#include "tests/posix/temp_dir.h"
#include "tests/support/own_symbols.h"
#include "tests/support/report_text.h"

namespace {
volatile int calls_returned = 0;
}  // namespace

// Places in the code, with C names so that the symbol table holds them as
// written here. Two stand for the error address and the census's return
// address (the child is a fork of this process, so both map alike); the
// third calls the I/O check, with code after the call so that it stays a
// call and its return address lies here.
extern "C" [[gnu::noinline]] void stop_test_error_place() { ::getpid(); }
extern "C" [[gnu::noinline]] void stop_test_census_place() { ::getppid(); }
extern "C" [[gnu::noinline]] void stop_test_io_check_here() {
  io_check();
  calls_returned = calls_returned + 1;
}

namespace {

const void* code(void (*function)()) {
  return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(function));
}

// Where the symbol tools place a function of this program: its address as
// linked, from the program's own symbol table. Built natively, the program
// is position-independent (tests/posix/CMakeLists.txt) and runs away from
// those addresses, so a report that takes off a wrong load bias shows.
std::uint32_t linked(const char* name) {
  const std::optional<own_symbols::Symbol> symbol = own_symbols::find(name);
  EXPECT_TRUE(symbol) << "no " << name << " in this program's symbol table";
  return symbol ? static_cast<std::uint32_t>(symbol->address) : 0;
}

std::string expected_report(ErrorNumber number) {
  return report::expected(number, linked("stop_test_error_place"), linked("stop_test_census_place"));
}

// The child's side: the start-up as the program runs it, then the stop.
void start_and_stop(ErrorNumber number) {
  start_up();
  note_census_return(code(stop_test_census_place));
  error_stop(number, code(stop_test_error_place));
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

// How the report reaches each kind of standard output, counted by the
// kernel: a terminal is a character device, so each line goes to it with a
// write of its own as the line ends; a pipe or a file gets the whole report
// at the stop's flush. The bytes pass unchanged either way.
struct DeliveryCase {
  const char* name;
  Stdout kind;
  long write_calls;
};

class ReportDelivery : public InTempDir, public testing::WithParamInterface<DeliveryCase> {};

TEST_P(ReportDelivery, OneWritePerLineOnlyOnATerminal) {
  const ChildEnd end = run_in_child(GetParam().kind, [] { start_and_stop(201); });
  ASSERT_TRUE(end.exited) << "killed by signal " << end.signal;
  EXPECT_EQ(end.status, 201);
  EXPECT_EQ(GetParam().kind == Stdout::file ? contents("stdout.txt") : end.out, expected_report(201));
  EXPECT_EQ(end.err, "");
  if (end.write_calls < 0) GTEST_SKIP() << "the kernel does not count write calls (no /proc/<pid>/io)";
  EXPECT_EQ(end.write_calls, GetParam().write_calls);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReportDelivery,
                         testing::Values(DeliveryCase{"terminal", Stdout::terminal, 4},
                                         DeliveryCase{"pipe", Stdout::pipe, 1},
                                         DeliveryCase{"file", Stdout::file, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the lines are cut: on a terminal, the standard-output channel makes
// no write while a line is unfinished, and exactly one at its end, whose
// bytes are on the terminal by then. The child writes the report's lines
// the way the stop does and notes what it sees, in memory shared with us.
TEST_F(StopInAChild, OnATerminalEachLineGoesOutAsItEnds) {
  if (write_calls_of(0) < 0) GTEST_SKIP() << "the kernel does not count write calls (no /proc/<pid>/io)";
  struct Seen {
    long calls_before_the_line_end;
    long calls_at_the_line_end;
    char arrived[64];
  };
  constexpr int lines = 4;
  void* shared = ::mmap(nullptr, sizeof(Seen) * lines, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  Seen* seen = static_cast<Seen*>(shared);
  for (int i = 0; i < lines; ++i) new (&seen[i]) Seen{};
  const std::string report = expected_report(201);
  std::vector<std::string> report_lines;  // each with its CR LF
  for (std::size_t start = 0, end; start < report.size(); start = end + 2) {
    end = report.find("\r\n", start);
    report_lines.push_back(report.substr(start, end + 2 - start));
  }
  ASSERT_EQ(report_lines.size(), std::size_t{lines});

  const ChildEnd end = run_in_child(Stdout::terminal, [&] {
    start_up();
    for (int i = 0; i < lines; ++i) {
      const std::string text = report_lines[i].substr(0, report_lines[i].size() - 2);
      const long before = write_calls_of(0);
      // In two pieces, as the stop writes a line: neither may go out alone.
      write_text(Output, text.substr(0, text.size() / 2).c_str());
      write_text(Output, text.substr(text.size() / 2).c_str());
      seen[i].calls_before_the_line_end = write_calls_of(0) - before;
      write_line_end(Output);
      seen[i].calls_at_the_line_end = write_calls_of(0) - before;
      // What the terminal holds now: the line, which one write put there.
      std::string arrived;
      pollfd master = {terminal_master(), POLLIN, 0};
      while (arrived.size() < report_lines[i].size() && ::poll(&master, 1, 5000) == 1) {
        char block[64];
        const ssize_t n = ::read(master.fd, block, sizeof block);
        if (n <= 0) break;
        arrived.append(block, static_cast<std::size_t>(n));
      }
      arrived.copy(seen[i].arrived, sizeof seen[i].arrived - 1);
    }
    ::_exit(0);
  });
  ASSERT_TRUE(end.exited) << "killed by signal " << end.signal;
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(end.err, "");
  for (int i = 0; i < lines; ++i) {
    EXPECT_EQ(seen[i].calls_before_the_line_end, 0) << "line " << i + 1;
    EXPECT_EQ(seen[i].calls_at_the_line_end, 1) << "line " << i + 1;
    EXPECT_EQ(std::string(seen[i].arrived), report_lines[i]) << "line " << i + 1;
  }
  EXPECT_EQ(end.out, "") << "more reached the terminal";
  ::munmap(shared, sizeof(Seen) * lines);
}

// The report goes nowhere, not even into a file the run opened afterwards
// (which would have been given descriptor 1), and the status stays.
TEST_F(StopInAChild, StdoutClosedAtStartNoReportAnywhere) {
  const ChildEnd end = run_in_child(Stdout::closed, [] {
    start_up();
    note_census_return(code(stop_test_census_place));
    TextChannel later;
    ASSIGN(later, "later.out");
    REWRITE(later);
    if (pending() != error::none) ::_exit(252);
    error_stop(201, code(stop_test_error_place));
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

TEST_F(StopInAChild, IoCheckStopsWithThePendingResultAtItsReturnAddress) {
  const ChildEnd end = run_in_child(Stdout::pipe, [] {
    start_up();
    note_census_return(code(stop_test_census_place));
    set_pending(2);
    stop_test_io_check_here();
  });
  ASSERT_TRUE(end.exited);
  EXPECT_EQ(end.status, 2);
  const auto parts = report::parse(end.out);
  ASSERT_TRUE(parts) << end.out;
  EXPECT_EQ(parts->number, 2u);
  EXPECT_EQ(parts->census_return, linked("stop_test_census_place"));
  const std::uint32_t caller = linked("stop_test_io_check_here");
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
