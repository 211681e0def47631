// Processors whose baseline has vectors and no counter of their own
// (aarch64, whose NEON GCC's generic vectors use): the portable one.
#include "census/digit_counter.h"

const DigitCounter& widest_digit_counter() { return digit_counter_by_16; }
