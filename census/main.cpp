// The program entry: count takes no arguments and reads no standard input.
#include "census/census.h"

int main() {
  start_up();
  census();
  return 0;  // not reached: the census ends the process itself
}
