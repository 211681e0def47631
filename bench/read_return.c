/* floor_read with the read made in one of three ways, chosen by READ_WAY,
   to measure what a return across the read's system call costs
   (bench/read_return.py):
     1  the system call in line, as count and the floors make it
        (block_read.h)
     2  the same system call in a function of its own: one return follows it
     3  the C library's read(): a call, its own wrapper, a return
   Everything else is floor_read. x86-64 Linux only, where block_read() is
   the system call in line. */
#include <fcntl.h>
#include <unistd.h>

#include "block_read.h"

__attribute__((noinline)) static long read_with_return(int fd, void* buffer, unsigned long size) {
  return block_read(fd, buffer, size);
}

int main(void) {
  static char buffer[BLOCK_SIZE];
  int fd = open("count.in", O_RDONLY);
  if (fd < 0) return 2;
#if READ_WAY == 1
  while (block_read(fd, buffer, sizeof buffer) > 0) {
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
