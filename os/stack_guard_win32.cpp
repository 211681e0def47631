// The stack protector's guard and failure routine on Windows, in place of
// MinGW's libssp: its set-up takes the guard from CryptGenRandom, which would
// make count import ADVAPI32.dll, and count imports only what every Windows
// has (KERNEL32 and msvcrt). The guard mixes what Microsoft's compiler mixes
// for its own stack cookie: the time, the process and thread, two counters,
// and where the image and the stack were placed (both moved by ASLR).
#include <cstdint>

#include "os/windows_api.h"

// The names are the ones GCC's -fstack-protector calls and reads, reserved
// to the implementation as they should be.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {

// Read by every protected function; set before any of ours runs (below).
// Not constant-initialised to a fixed value that would stay if the
// constructor were left out: zero is as easy to guess as any number.
[[gnu::used, gnu::externally_visible]] std::uintptr_t __stack_chk_guard;

// A protected function's frame was overwritten: end the process at once,
// with the status Windows gives a program whose stack cookie fails
// (STATUS_STACK_BUFFER_OVERRUN), without running more of its code. Not
// Windows's own fail-fast (int 0x29): where the tests run it, 32-bit Wine
// under QEMU, that arrives as an illegal instruction.
[[noreturn, gnu::used, gnu::externally_visible]] void __stack_chk_fail() {
  ::TerminateProcess(::GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
  __builtin_trap();
}
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

// Runs before every other constructor and main, while only the C runtime's
// unprotected start-up is on the stack; unprotected itself, as it changes
// the guard its own exit would check. Only the 32-bit build's check for
// SSE2 (os/sse2_check_win32.cpp), unprotected too, runs before it (101),
// since this one may already use SSE2.
[[gnu::constructor(102), gnu::no_stack_protector]] void set_stack_guard() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER ticks;
  ::QueryPerformanceCounter(&ticks);
  std::uint64_t mix = (std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime) ^
                      static_cast<std::uint64_t>(ticks.QuadPart) ^ ::GetTickCount64() ^
                      (std::uint64_t{::GetCurrentProcessId()} << 32 | ::GetCurrentThreadId()) ^
                      reinterpret_cast<std::uintptr_t>(&now) ^
                      reinterpret_cast<std::uintptr_t>(&__stack_chk_guard);
  mix *= 0x9E3779B97F4A7C15;  // spread the low bits, which change most, over the word
  __stack_chk_guard = static_cast<std::uintptr_t>(mix ^ mix >> 32);
}

}  // namespace
