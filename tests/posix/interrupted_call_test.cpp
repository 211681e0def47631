// A read or a write that a signal interrupts while it waits is made again,
// so that it ends as the Win32 call it stands for would, with the data. The
// handler is installed without SA_RESTART, so that the kernel ends the
// waiting call with EINTR instead of restarting it itself, and the signal
// lands while the call waits on a pipe that only afterwards has data (or
// room) for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "os/os.h"
#include "tests/posix/child_process.h"

namespace {

volatile std::sig_atomic_t signals_handled = 0;

void count_signal(int) { signals_handled = signals_handled + 1; }

// The system calls of one kind (io_count's "syscr:" or "syscw:") that thread
// `tid` has ended so far. The kernel counts a call when it ends, interrupted
// or not.
long calls_ended(pid_t tid, const char* kind) {
  return io_count("/proc/self/task/" + std::to_string(tid) + "/io", kind);
}

class InterruptedCall : public testing::Test {
 protected:
  void SetUp() override {
    if (calls_ended(this_thread(), "syscr:") < 0) GTEST_SKIP() << "the kernel does not count a thread's calls";
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    installed = true;
    signals_handled = 0;
    ASSERT_EQ(::pipe(ends), 0);
  }

  void TearDown() override {
    for (const int fd : ends)
      if (fd >= 0) ::close(fd);
    if (installed) ::sigaction(SIGUSR1, &previous, nullptr);
  }

  static pid_t this_thread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

  // Runs `call` on this thread, where it waits in one system call of `kind`
  // until `release` runs on another. That one sends this thread SIGUSR1,
  // again and again, until the kernel counts a call of `kind` ended here:
  // nothing having released it, the waiting call was interrupted. A signal
  // that comes before the call begins is handled and changes nothing, so
  // however late the call begins under load, one lands while it waits;
  // none comes after the release. True if one landed (false: the signals
  // gave up after a minute, and the call was released all the same).
  static bool interrupt_while_waiting(const char* kind, const std::function<void()>& call,
                                      const std::function<void()>& release) {
    const pid_t caller_id = this_thread();
    const pthread_t caller = ::pthread_self();
    std::atomic<long> before{-1};
    bool landed = false;
    std::thread signaller([&] {
      before = calls_ended(caller_id, kind);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!landed && std::chrono::steady_clock::now() < give_up) {
        ::pthread_kill(caller, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        landed = calls_ended(caller_id, kind) != before;
      }
      release();
    });
    // No read or write of this thread's between the count and the call.
    while (before < 0) std::this_thread::yield();
    call();
    signaller.join();  // and every signal sent is handled by now
    return landed;
  }

  int ends[2] = {-1, -1};

 private:
  struct sigaction previous {};
  bool installed = false;
};

TEST_F(InterruptedCall, AReadGivesTheDataThatCameAfterTheSignal) {
  char buffer[16] = {};
  std::uint32_t got = 99;
  bool read = false;
  const bool landed = interrupt_while_waiting(
      "syscr:", [&] { read = os::read_file(ends[0], buffer, sizeof buffer, &got); },
      [&] { (void)!::write(ends[1], "42", 2); });
  EXPECT_TRUE(landed) << "no signal came while the read waited";
  EXPECT_GE(signals_handled, 1);
  ASSERT_TRUE(read) << "failed with " << os::last_error();
  EXPECT_EQ(std::string(buffer, got), "42");
}

TEST_F(InterruptedCall, AWriteIsMadeOnceThePipeHasRoom) {
  // Full to the last byte: a write of two bytes waits, having written none.
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  std::size_t filled = 0;
  const std::string page(4096, 'x');
  for (const std::size_t chunk : {page.size(), std::size_t{1}}) {
    ssize_t n = 0;
    while ((n = ::write(ends[1], page.data(), chunk)) > 0) filled += static_cast<std::size_t>(n);
    ASSERT_EQ(errno, EAGAIN);
  }
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, 0), 0);

  std::uint32_t written = 99;
  bool wrote = false;
  const bool landed = interrupt_while_waiting(
      "syscw:", [&] { wrote = os::write_file(ends[1], "10", 2, &written); },
      [&] {
        char taken[4096];
        (void)!::read(ends[0], taken, sizeof taken);
      });
  EXPECT_TRUE(landed) << "no signal came while the write waited";
  EXPECT_GE(signals_handled, 1);
  ASSERT_TRUE(wrote) << "failed with " << os::last_error();
  EXPECT_EQ(written, 2u);

  // What is left in the pipe ends with the two bytes, after the rest of the fill.
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  std::string rest;
  char block[4096];
  for (ssize_t n = 0; (n = ::read(ends[0], block, sizeof block)) > 0;) rest.append(block, static_cast<std::size_t>(n));
  ASSERT_EQ(rest.size(), filled - 4096 + 2);
  EXPECT_EQ(rest.substr(rest.size() - 2), "10");
}

}  // namespace
