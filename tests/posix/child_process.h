// Runs a piece of the program in a child process, as the process it would
// be: with its own standard output, ended by its own exit, watched from
// outside with waitpid.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

enum class Stdout {
  pipe,         // a pipe the parent reads to its end
  reader_gone,  // a pipe whose reading end is closed before the child writes
  file,         // the file "stdout.txt" in the current directory
  closed,       // descriptor 1 closed before the child starts
  terminal,     // a pseudo-terminal in raw mode, so bytes pass unchanged; the
                // parent reads what reached it once the child has ended
};

struct ChildEnd {
  bool exited = false;  // false: killed by signal `signal`
  int status = -1;
  int signal = 0;
  std::string out;  // what reached a Stdout::pipe or Stdout::terminal
  std::string err;  // what reached standard error, always a pipe
  // The write system calls the child made, all descriptors together, as the
  // kernel counted them; -1 where the kernel does not say (no /proc/<pid>/io).
  long write_calls = -1;
};

// Forks, sets up the child's standard output and error, and runs `body` in
// the child; a body that returns ends the child with status 250.
ChildEnd run_in_child(Stdout stdout_kind, const std::function<void()>& body);

// Writes `text` to descriptor 1: the child's way of telling the parent.
void tell_parent(const std::string& text);

// In a child with Stdout::terminal: the terminal's master side, where what
// the child writes to its standard output arrives. -1 elsewhere.
int terminal_master();

// The write system calls that process `pid` (0: this one) has made so far,
// as /proc/<pid>/io counts them; -1 where the kernel does not say.
long write_calls_of(pid_t pid);

// One count of the kernel's I/O accounting file `io` (/proc/<pid>/io for
// a process, /proc/self/task/<tid>/io for one thread): `field` is its name
// with the colon, "syscr:" for the read system calls ended so far, "syscw:"
// for the writes. -1 where the kernel does not say.
long io_count(const std::string& io, const std::string& field);
