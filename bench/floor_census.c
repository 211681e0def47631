/* The plain census: count's answers, worked out byte by byte with the same
   reads of a block (BLOCK_SIZE, from the build; block_read.h), as simply as C allows. Exit status 201 for a byte that is
   not a digit, 215 for a tally that would overflow, 2 for a missing count.in,
   with count.out left alone; else count.out gets the number of distinct
   digits. Its answers are what count's must match. */
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include "block_read.h"

int main(void) {
  static unsigned char buffer[BLOCK_SIZE];
  int64_t tally[10] = {0};
  int fd = open("count.in", O_RDONLY);
  if (fd < 0) return 2;
  for (;;) {
    long got = block_read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long i = 0; i < got; ++i) {
      unsigned byte = buffer[i];
      if (byte == 13 || byte == 10 || byte == 26) goto line_end;
      if (byte - '0' > 9) return 201;
      if (tally[byte - '0'] == INT64_MAX) return 215;
      ++tally[byte - '0'];
    }
  }
line_end:
  close(fd);

  char text[2];
  int distinct = 0;
  for (int digit = 0; digit < 10; ++digit) distinct += tally[digit] != 0;
  int length = 0;
  if (distinct == 10) text[length++] = '1', text[length++] = '0';
  else text[length++] = (char)('0' + distinct);
  fd = open("count.out", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return 5;
  if (write(fd, text, length) != length) return 101;
  close(fd);
  return 0;
}
