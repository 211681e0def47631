/* floor_read with the read made in one of three ways, chosen by READ_WAY,
   to measure what a return across the read's system call costs
   (bench/read_return.py):
     1  the system call in line, as count and the floors make it
     2  the same system call in a function of its own: one return follows it
     3  the C library's read(): a call, its own wrapper, a return
   Everything else is floor_read. x86-64 Linux only. */
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

static inline long read_in_line(int fd, void* buffer, unsigned long size) {
  long result = SYS_read;
  __asm__ volatile("syscall" : "+a"(result) : "D"((long)fd), "S"(buffer), "d"(size) : "rcx", "r11", "memory");
  return result;
}

__attribute__((noinline)) static long read_with_return(int fd, void* buffer, unsigned long size) {
  return read_in_line(fd, buffer, size);
}

int main(void) {
  static char buffer[256];
  int fd = open("count.in", O_RDONLY);
  if (fd < 0) return 2;
#if READ_WAY == 1
  while (read_in_line(fd, buffer, sizeof buffer) > 0) {
  }
#elif READ_WAY == 2
  while (read_with_return(fd, buffer, sizeof buffer) > 0) {
  }
#else
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
#endif
  close(fd);
  return 0;
}
