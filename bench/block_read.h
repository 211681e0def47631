/* One read of a block, made as count makes it (os/posix.cpp): on x86-64
   Linux the system call in line, where a call of read() would be followed
   by a return across it, which has cost as much as count's whole work of
   a block (bench/README.md, "A return across the read");
   elsewhere, x32 (ILP32) too, the C library's read(), as os/os.h decides
   it (the floors are never built under a sanitizer, its other case). A
   floor that paid that return would not be a floor. */
#pragma once

#include <unistd.h>
#if defined(__linux__) && defined(__x86_64__) && !defined(__ILP32__)
#include <sys/syscall.h>
#endif

static inline long block_read(int fd, void* buffer, unsigned long size) {
#if defined(__linux__) && defined(__x86_64__) && !defined(__ILP32__)
  long result = SYS_read;
  __asm__ volatile("syscall" : "+a"(result) : "D"((long)fd), "S"(buffer), "d"(size) : "rcx", "r11", "memory");
  return result;
#else
  return read(fd, buffer, size);
#endif
}
