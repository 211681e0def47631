#include "tests/support/whole_run.h"

#include "census/census.h"
#include "tests/support/fake_os.h"

namespace fake {

std::uint32_t whole_run() {
  try {
    start_up();
    census();
  } catch (const Exit& exit) {
    return exit.status;
  }
  return 0xDEAD;  // the census returned instead of ending the process
}

}  // namespace fake
