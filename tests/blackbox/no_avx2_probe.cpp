// Says whether the CPU it runs on offers AVX2, by the same test that picks
// the census's digit counter (widest_digit_counter in
// census/widest_counter_x86.cpp). Exit status 0: no AVX2, so count run on
// this CPU counts with the portable counter.
#include <cstdio>

int main() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) {
    std::puts("this CPU has AVX2: count would take the AVX2 digit counter, not the portable one");
    return 1;
  }
  std::puts("no AVX2: count takes the portable digit counter");
  return 0;
}
