// x86 (32- and 64-bit): the AVX2 counter where the processor has AVX2 and
// the system saves its registers (census/avx2_probe.h), else the portable
// one, which is SSE2 here. The census asks when a line first fills a block
// with digits (census/fast_path.cpp), so a short line asks the processor
// nothing; the answer is kept, so it is asked once a run at most.
#include "census/avx2_probe.h"
#include "census/digit_counter.h"

namespace {

constinit const DigitCounter* chosen = nullptr;

}  // namespace

const DigitCounter& widest_digit_counter() {
  if (chosen == nullptr) chosen = avx2_usable(this_processor) ? &digit_counter_by_32 : &digit_counter_by_16;
  return *chosen;
}
