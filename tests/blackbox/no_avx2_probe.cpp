// Says whether the census, on the processor this runs on, takes the
// portable digit counter: the census's own choice (widest_digit_counter in
// census/widest_counter_x86.cpp, and its probe, census/avx2_probe.cpp),
// linked from the program's objects. Exit status 0: the portable counter,
// so count run on this processor counts with it.
#include <cstdio>

#include "census/digit_counter.h"

int main() {
  if (&widest_digit_counter() != &digit_counter_by_16) {
    std::puts("the census takes another counter than the portable one here: this processor runs AVX2");
    return 1;
  }
  std::puts("the census takes the portable digit counter here: no AVX2");
  return 0;
}
