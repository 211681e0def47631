// Runs the stack protector's guard as count.exe has it (os/stack_guard_win32.cpp,
// linked from count_core): `guard` prints its value, `overrun` overruns a
// protected buffer, which must end the process before the function returns.
#include <cstdint>
#include <cstdio>
#include <cstring>

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" std::uintptr_t __stack_chk_guard;

namespace {

[[gnu::noinline]] void copy_into_small_buffer(const char* from, std::size_t size) {
  char buffer[8];
  std::memcpy(buffer, from, size);
  asm volatile("" : : "r"(buffer) : "memory");  // the copy must happen
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "guard") == 0) {
    std::printf("%016llx\n", static_cast<unsigned long long>(__stack_chk_guard));
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "overrun") == 0) {
    static const char bytes[64] = {};
    // Through a volatile size, so that the compiler cannot see the overrun.
    volatile std::size_t size = sizeof bytes;
    copy_into_small_buffer(bytes, size);
    std::puts("the overrun went unnoticed");
    return 0;
  }
  std::fputs("usage: stack_guard_probe guard|overrun\n", stderr);
  return 2;
}
