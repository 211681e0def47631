// The 32-bit Windows build is compiled for processors with SSE2: Pentium 4,
// Athlon 64 and later (cmake/mingw-i686.cmake), as Microsoft's compiler
// has been by default since 2012 and as Windows 8 and later require of the
// processor. Windows Vista and 7, which count.exe's manifest still names,
// also ran on older ones (Pentium III, Athlon XP), where the first SSE2
// instruction would end the run with an illegal instruction and nothing
// said. There this says why, in one line on standard error (standard output
// carries the error reports only), and ends the process with the status
// that crash would have given, STATUS_ILLEGAL_INSTRUCTION.
//
// So it must run before any SSE2 instruction of ours: it is the first
// constructor (priority 101; the stack guard's, os/stack_guard_win32.cpp,
// comes next), and this file is compiled without SSE2 and outside
// link-time optimisation (CMakeLists.txt). Before it, only the C runtime's
// start-up runs, which MinGW-w64 builds for i686 without SSE2.
// tests/windows checks both: the first instructions with an SSE register,
// and a run on QEMU's Pentium III.
//
// Windows is asked, not the processor: it has asked CPUID itself at boot,
// and hands the answer out of the page it shares with every process, with
// no CPUID in this process (each of which, in a virtual machine, is an exit
// to the hypervisor). Windows enables SSE2 only where it also saves the
// registers, so its yes is the whole answer.
#include "os/windows_api.h"

namespace {

// Unprotected: it runs before the stack guard is set.
[[gnu::constructor(101), gnu::no_stack_protector]] void require_sse2() {
  if (::IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0) return;
  static constexpr char line[] = "count needs a processor with SSE2 (Pentium 4, Athlon 64 or later)\r\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, nullptr);
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_ILLEGAL_INSTRUCTION));
  __builtin_trap();
}

}  // namespace
