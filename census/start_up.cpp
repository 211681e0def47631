/*
 * Prepares the process and its standard channels before the census runs.
 */
#include "census/census.h"

#include "channel/standard.h"
#include "checks/io_result.h"
#include "os/os.h"

void start_up() {
  os::set_up_process();
  open_standard_channels();
  pending_io_result = error::none;
}
