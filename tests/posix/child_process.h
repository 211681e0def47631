// Runs a piece of the program in a child process, as the process it would
// be: with its own standard output, ended by its own exit, watched from
// outside with waitpid.
#pragma once

#include <functional>
#include <string>

enum class Stdout {
  pipe,         // a pipe the parent reads to its end
  reader_gone,  // a pipe whose reading end is closed before the child writes
  file,         // the file "stdout.txt" in the current directory
  closed,       // descriptor 1 closed before the child starts
};

struct ChildEnd {
  bool exited = false;  // false: killed by signal `signal`
  int status = -1;
  int signal = 0;
  std::string out;  // what reached a Stdout::pipe
  std::string err;  // what reached standard error, always a pipe
};

// Forks, sets up the child's standard output and error, and runs `body` in
// the child; a body that returns ends the child with status 250.
ChildEnd run_in_child(Stdout stdout_kind, const std::function<void()>& body);

// Writes `text` to descriptor 1: the child's way of telling the parent.
void tell_parent(const std::string& text);
