/* The floor under every C library: floor_start's work (open count.in, read
   a block of it, create count.out and write a byte) in raw system calls
   from the entry point on, with no C library and no start-up at all. x86-64
   Linux only: the system call instruction and its registers are that
   processor's. */

enum { sys_read = 0, sys_write = 1, sys_close = 3, sys_openat = 257, sys_exit_group = 231 };
enum { at_fdcwd = -100, o_rdonly = 0, o_wronly = 1, o_creat = 0100, o_trunc = 01000 };

static long call(long number, long a, long b, long c, long d) {
  register long r10 __asm__("r10") = d;
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                   : "rcx", "r11", "memory");
  return result;
}

__attribute__((noreturn)) static void stop(long status) {
  for (;;) call(sys_exit_group, status, 0, 0, 0);
}

/* The kernel enters with the stack aligned to 16 and no return address. */
__attribute__((noreturn, force_align_arg_pointer, used)) void _start(void) {
  char buffer[BLOCK_SIZE];
  long fd = call(sys_openat, at_fdcwd, (long)"count.in", o_rdonly, 0);
  if (fd < 0) stop(2);
  long got = call(sys_read, fd, (long)buffer, sizeof buffer, 0);
  call(sys_close, fd, 0, 0, 0);
  fd = call(sys_openat, at_fdcwd, (long)"count.out", o_wronly | o_creat | o_trunc, 0666);
  if (fd < 0) stop(5);
  char digit = (char)('0' + (got > 0 ? 1 : 0));
  if (call(sys_write, fd, (long)&digit, 1, 0) != 1) stop(101);
  call(sys_close, fd, 0, 0, 0);
  stop(0);
}
