// Opens files through the OS layer as the census opens count.in and
// count.out, in the current directory, and checks that while it holds one
// no other open of it succeeds, however much that open would share: the
// README's exclusive opens, as count.exe makes them. The black-box suite
// holds a file before count.exe opens it, which shows count.exe refused,
// not that it refuses others.
// Exit status 0 when all holds, else the number of the first thing that
// did not, from 2: 1 with no output is Wine's silent exit, which the test
// repeats (cmake/wine_silent_exit.py).
#include "os/os.h"
#include "os/windows_api.h"

namespace {

constexpr DWORD any_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// True when another open of `name` for `access`, sharing everything, is
// refused for the sharing.
bool refused(const char* name, DWORD access) {
  const HANDLE other =
      ::CreateFileA(name, access, any_sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (other != INVALID_HANDLE_VALUE) {
    ::CloseHandle(other);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// 0 when `name`, opened by the OS layer so, refuses both other kinds of
// open while it is held and takes them again once it is closed; else the
// first of the three numbers from `first` that failed.
int held_alone(const char* name, os::Access access, os::Disposition disposition, int first) {
  const os::Handle held = os::open_file(name, access, disposition);
  if (held == os::invalid_handle) return first;
  const bool alone = refused(name, GENERIC_READ) && refused(name, GENERIC_WRITE);
  os::close_handle(held);
  if (!alone) return first + 1;
  const HANDLE again =
      ::CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (again == INVALID_HANDLE_VALUE) return first + 2;
  ::CloseHandle(again);
  return 0;
}

}  // namespace

int main() {
  const char* input = "exclusive_open.in";
  const char* output = "exclusive_open.out";
  const HANDLE made =
      ::CreateFileA(input, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == INVALID_HANDLE_VALUE) return 2;
  ::CloseHandle(made);
  int status = held_alone(input, os::Access::read, os::Disposition::open_existing, 3);
  if (status == 0) status = held_alone(output, os::Access::write, os::Disposition::create_always, 6);
  ::DeleteFileA(input);
  ::DeleteFileA(output);
  return status;
}
