// hold FILE: holds FILE open with share mode 0, as another Windows program
// would, until its standard input ends. It says "held" once the file is
// held, so a test knows when to start the program that must be refused.
#include "os/windows_api.h"

namespace {

bool write_all(HANDLE handle, const char* text, DWORD length) {
  DWORD written = 0;
  return ::WriteFile(handle, text, length, &written, nullptr) != FALSE && written == length;
}

}  // namespace

int main(int argc, char** argv) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (argc != 2) {
    write_all(error, "usage: hold FILE\n", 17);
    return 2;
  }
  const HANDLE file = ::CreateFileA(argv[1], GENERIC_READ, /*dwShareMode=*/0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    write_all(error, "hold: cannot open the file\n", 27);
    return 1;
  }
  // WriteFile is unbuffered: "held" is out when it returns.
  if (!write_all(::GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5)) return 1;

  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD got = 0;
  while (::ReadFile(input, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
  }
  ::CloseHandle(file);
  return 0;
}
