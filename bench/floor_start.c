/* The floor for a tiny count.in: a static C program that does no more than
   a run must, open count.in, read a block of it (BLOCK_SIZE, from the
   build), create count.out and write a byte. */
#include <fcntl.h>
#include <unistd.h>

int main(void) {
  char buffer[BLOCK_SIZE];
  int fd = open("count.in", O_RDONLY);
  if (fd < 0) return 2;
  ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  fd = open("count.out", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return 5;
  char digit = (char)('0' + (got > 0 ? 1 : 0));
  if (write(fd, &digit, 1) != 1) return 101;
  close(fd);
  return 0;
}
