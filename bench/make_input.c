/* Writes LENGTH bytes of decimal digits, all on one line, to standard
   output: make_input LENGTH [DIGITS]. The digits are drawn, pseudo-randomly
   but the same on every run, from DIGITS (default all ten). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fputs("usage: make_input LENGTH [DIGITS]\n", stderr);
    return 2;
  }
  unsigned long long length = strtoull(argv[1], NULL, 10);
  const char* digits = argc == 3 ? argv[2] : "0123456789";
  size_t choices = strlen(digits);
  if (choices == 0) return 2;
  static char block[1 << 16];
  unsigned long long state = 88172645463325252ULL;  /* xorshift64 */
  while (length > 0) {
    size_t n = length < sizeof block ? (size_t)length : sizeof block;
    for (size_t i = 0; i < n; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      block[i] = digits[(state >> 32) % choices];
    }
    if (fwrite(block, 1, n, stdout) != n) return 1;
    length -= n;
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
