// no_std_handles run PROGRAM [ARGS...]: starts PROGRAM with no standard
// handles at all (each one NULL, as for a process started detached from any
// console or pipe), waits for it and exits with its exit code.
// no_std_handles probe: started so, checks what the OS layer makes of that:
// the handle GetStdHandle gives (NULL) passed on as it is, of no known type,
// refusing writes with ERROR_INVALID_HANDLE. Exit status 0 when all holds,
// else the number of the first thing that did not, from 2: 1 with no output
// is Wine's silent exit, which the test repeats (cmake/wine_silent_exit.py).
#include <string>

#include "os/os.h"
#include "os/windows_api.h"

namespace {

// The command line that hands each argument to the program unchanged: quoted,
// with quotes and the backslashes before them escaped.
std::string command_line(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    line += '"';
    std::size_t backslashes = 0;
    for (const char* c = argv[i]; *c != '\0'; ++c) {
      if (*c == '\\') {
        ++backslashes;
      } else {
        if (*c == '"') line.append(backslashes + 1, '\\');
        backslashes = 0;
      }
      line += *c;
    }
    line.append(backslashes, '\\');
    line += '"';
  }
  return line;
}

int run_without_handles(int argc, char** argv) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = nullptr;
  startup.hStdError = nullptr;
  PROCESS_INFORMATION process{};
  std::string line = command_line(argc, argv);
  if (::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) ==
      FALSE)
    return 125;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 125;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

int probe() {
  const os::Handle output = os::std_handle(os::StdStream::output);
  if (output != 0) return 2;  // not GetStdHandle's NULL, as it came
  if (os::file_type(output) != os::FileType::unknown) return 3;
  std::uint32_t written = 99;
  if (os::write_file(output, "x", 1, &written)) return 4;
  if (os::last_error() != os::error_invalid_handle) return 5;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "run" && argc > 2) return run_without_handles(argc - 2, argv + 2);
  if (mode == "probe") return probe();
  return 126;
}
