/* What one CPUID costs on this machine: in a virtual machine it leaves the
   guest for the hypervisor. Asks each leaf that count's probe of AVX2 asks
   (1 and 7) many times, then XGETBV, the probe's other question, and
   prints the mean time of each in microseconds. */
#include <cpuid.h>
#include <stdio.h>
#include <time.h>

enum { times = 20000 };

static double seconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

int main(void) {
  static const unsigned leaves[] = {1, 7};
  for (unsigned i = 0; i < sizeof leaves / sizeof leaves[0]; ++i) {
    unsigned a, b, c, d;
    const double start = seconds();
    for (int n = 0; n < times; ++n) {
      __cpuid_count(leaves[i], 0, a, b, c, d);
      __asm__ volatile("" ::"r"(a), "r"(b), "r"(c), "r"(d));
    }
    printf("cpuid leaf %u: %.3f us\n", leaves[i], (seconds() - start) / times * 1e6);
  }
  unsigned a, b, c, d;
  __cpuid(1, a, b, c, d);
  if (!(c & bit_OSXSAVE)) {  /* XGETBV faults where the system has not enabled it */
    printf("xgetbv: not enabled\n");
    return 0;
  }
  const double start = seconds();
  for (int n = 0; n < times; ++n) {
    unsigned low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  }
  printf("xgetbv: %.3f us\n", (seconds() - start) / times * 1e6);
  return 0;
}
