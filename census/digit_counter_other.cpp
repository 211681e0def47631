// CPUs with no wider kernel of their own: the portable one.
#include "census/digit_counter.h"

DigitCounter widest_digit_counter() { return count_digits_by_16; }
