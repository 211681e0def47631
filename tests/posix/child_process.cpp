#include "tests/posix/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>

namespace {

std::string read_to_end(int fd) {
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n > 0) {
      text.append(block, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

int master_in_child = -1;

// A pseudo-terminal pair in raw mode: nothing is translated on the way
// through (no LF to CR LF), as on a console that takes the bytes as they are.
bool open_terminal(int& master, int& slave) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  termios mode;
  slave = -1;
  if (::grantpt(master) == 0 && ::unlockpt(master) == 0) slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (slave >= 0 && ::tcgetattr(slave, &mode) == 0) {
    ::cfmakeraw(&mode);
    if (::tcsetattr(slave, TCSANOW, &mode) == 0) return true;
  }
  if (slave >= 0) ::close(slave);
  ::close(master);
  return false;
}

// Puts `fd` at `target` and closes the original, unless it already is there.
void move_to(int fd, int target) {
  if (fd == target) return;
  ::dup2(fd, target);
  ::close(fd);
}

}  // namespace

ChildEnd run_in_child(Stdout stdout_kind, const std::function<void()>& body) {
  ChildEnd end;
  int out[2], err[2];
  int master = -1, slave = -1;
  if (stdout_kind == Stdout::terminal && !open_terminal(master, slave)) return end;
  if (::pipe(out) != 0 || ::pipe(err) != 0) return end;
  if (stdout_kind == Stdout::reader_gone) ::close(out[0]);

  const pid_t pid = ::fork();
  if (pid < 0) {
    for (const int fd : {out[1], err[0], err[1]}) ::close(fd);
    if (stdout_kind != Stdout::reader_gone) ::close(out[0]);
    if (master >= 0) {
      ::close(master);
      ::close(slave);
    }
    return end;
  }
  if (pid == 0) {
    if (stdout_kind != Stdout::reader_gone) ::close(out[0]);
    ::close(err[0]);
    move_to(err[1], 2);
    switch (stdout_kind) {
      case Stdout::pipe:
      case Stdout::reader_gone: move_to(out[1], 1); break;
      case Stdout::file:
        ::close(out[1]);
        move_to(::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        break;
      case Stdout::closed:
        ::close(out[1]);
        ::close(1);
        break;
      case Stdout::terminal:
        ::close(out[1]);
        move_to(slave, 1);
        master_in_child = master;
        break;
    }
    // As a shell would start the program: whatever the test runner chose,
    // a write to a broken pipe kills unless the program says otherwise.
    ::signal(SIGPIPE, SIG_DFL);
    body();
    ::_exit(250);
  }

  ::close(out[1]);
  ::close(err[1]);
  if (slave >= 0) ::close(slave);
  if (stdout_kind != Stdout::reader_gone) {
    end.out = read_to_end(out[0]);
    ::close(out[0]);
  }
  end.err = read_to_end(err[0]);
  ::close(err[0]);
  // Ended but not yet reaped, the child still shows its counts.
  siginfo_t ended;
  while (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  end.write_calls = write_calls_of(pid);
  if (master >= 0) {
    // What is left on the master once every slave descriptor has closed:
    // the reads give it, then fail with EIO.
    end.out = read_to_end(master);
    ::close(master);
  }
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  end.exited = WIFEXITED(wait_status);
  end.status = end.exited ? WEXITSTATUS(wait_status) : -1;
  end.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  return end;
}

void tell_parent(const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(1, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int terminal_master() { return master_in_child; }

long write_calls_of(pid_t pid) {
  return io_count(pid == 0 ? std::string("/proc/self/io") : "/proc/" + std::to_string(pid) + "/io", "syscw:");
}

long io_count(const std::string& io, const std::string& field) {
  std::ifstream file(io);
  std::string name;
  long value = 0;
  while (file >> name >> value)
    if (name == field) return value;
  return -1;
}
