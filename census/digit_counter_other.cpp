// CPUs with no wider counter of their own: the portable one.
#include "census/digit_counter.h"

const DigitCounter& widest_digit_counter() { return digit_counter_by_16; }
