// Runs a program to its end one instruction at a time (ptrace's
// PTRACE_SINGLESTEP, x86-64 Linux), and counts the instructions it ran in
// user mode and the CPUIDs among them, by the opcode at each step (0F A2):
//
//   cpuid_steps PROGRAM [ARGUMENT...]
//
// The program keeps this one's directory and standard streams. Prints on
// standard error "instructions N cpuid M status S", S the program's exit
// status, and exits 0; or says what went wrong and exits 2.
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "cpuid_steps: %s: %s\n", what, std::strerror(errno));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cpuid_steps PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) return fail("fork");
  if (child == 0) {
    // Stops at its first instruction, at the exec, for the tracer.
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    execv(argv[1], argv + 1);
    _exit(127);
  }

  int status = 0;
  if (waitpid(child, &status, 0) != child) return fail("waitpid");
  if (!WIFSTOPPED(status)) {
    std::fprintf(stderr, "cpuid_steps: %s did not start under the tracer (status %#x)\n", argv[1], status);
    return 2;
  }
  // The program must not outlive a tracer that fails.
  if (ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_EXITKILL) != 0) return fail("PTRACE_SETOPTIONS");

  std::uint64_t instructions = 0;
  std::uint64_t cpuids = 0;
  int signal = 0;  // to hand on with the next step
  while (true) {
    user_regs_struct registers{};
    if (ptrace(PTRACE_GETREGS, child, nullptr, &registers) != 0) return fail("PTRACE_GETREGS");
    // The instruction about to run: its first two bytes, in memory order.
    errno = 0;
    const long word = ptrace(PTRACE_PEEKTEXT, child, reinterpret_cast<void*>(registers.rip), nullptr);
    if (errno != 0) return fail("PTRACE_PEEKTEXT");
    const auto bytes = static_cast<std::uint64_t>(word);
    ++instructions;
    if ((bytes & 0xff) == 0x0f && ((bytes >> 8) & 0xff) == 0xa2) ++cpuids;

    if (ptrace(PTRACE_SINGLESTEP, child, nullptr, reinterpret_cast<void*>(static_cast<long>(signal))) != 0)
      return fail("PTRACE_SINGLESTEP");
    if (waitpid(child, &status, 0) != child) return fail("waitpid");
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
  }
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::fprintf(stderr, "instructions %llu cpuid %llu status %d\n", static_cast<unsigned long long>(instructions),
               static_cast<unsigned long long>(cpuids), exit_status);
  return 0;
}
