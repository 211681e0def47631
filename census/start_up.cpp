#include "census/census.h"

#include "channel/standard.h"
#include "checks/io_result.h"

void start_up() {
  open_standard_channels();
  pending_io_result = error::none;
}
