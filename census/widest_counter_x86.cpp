// x86 (32- and 64-bit): the AVX2 counter where the CPU and the OS support
// it, else the portable one, which is SSE2 here.
#include "census/digit_counter.h"

const DigitCounter& widest_digit_counter() {
  // Asks the CPU (CPUID) and the OS (XGETBV: does it save the AVX
  // registers?); the answer was taken once, before main.
  return __builtin_cpu_supports("avx2") ? digit_counter_by_32 : digit_counter_by_16;
}
