// Processors whose baseline has no vector unit (s390x before the z13): the
// counter written for general registers.
#include "census/digit_counter.h"

const DigitCounter& widest_digit_counter() { return digit_counter_scalar; }
