/* The floor for a long line: count.in read in blocks of count's size
   (BLOCK_SIZE, from the build), one read per block, as count's channel
   reads it (block_read.h), and not one byte looked at. */
#include <fcntl.h>
#include <unistd.h>

#include "block_read.h"

int main(void) {
  static char buffer[BLOCK_SIZE];
  int fd = open("count.in", O_RDONLY);
  if (fd < 0) return 2;
  while (block_read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
  return 0;
}
