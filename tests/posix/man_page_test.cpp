// The man page ships with the Linux program alone, and its ERRORS section
// lists every error number that program can give, and no other: the
// numbers the census gives itself, and each one the POSIX layer's errno
// table (os/posix.cpp) and the error mapping (checks/error_number.cpp) can
// make of an open or a read that fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <string>

#include "checks/error_number.h"
#include "os/posix_errno.h"

namespace {

// The numbers of the ERRORS section: each entry's tag, ".B N".
std::set<unsigned> errors_the_page_lists() {
  std::ifstream page(COUNT_MAN_PAGE);
  EXPECT_TRUE(page) << "cannot read " << COUNT_MAN_PAGE;
  std::set<unsigned> listed;
  bool in_errors = false;
  for (std::string line; std::getline(page, line);) {
    if (line.rfind(".SH ", 0) == 0) in_errors = line == ".SH ERRORS";
    const std::string number = line.rfind(".B ", 0) == 0 ? line.substr(3) : "";
    if (in_errors && !number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
      listed.insert(static_cast<unsigned>(std::stoul(number)));
  }
  return listed;
}

// Errnos that reach no report on Linux. A failed write is error 101
// whatever its code, and only a write meets EPIPE; EBADF cannot come from an
// open, and every handle the run reads it has just opened for reading. (An
// open meets EFBIG on overlayfs, where it copies count.out up from the
// lower layer: fs_overlay_lower.count_out_over_file_size_limit.)
bool reaches_no_report(int err) { return err == EPIPE || err == EBADF; }

std::set<unsigned> errors_a_run_can_give() {
  std::set<unsigned> numbers{error::write_failed, error::range, error::overflow};
  // Every errno Linux has lies below 4096 (the kernel's MAX_ERRNO), and 0
  // stands for a failed call that gave none.
  for (int err = 0; err < 4096; ++err)
    if (!reaches_no_report(err)) numbers.insert(map_os_error(os::win32_code(err)));
  return numbers;
}

TEST(ManPage, ListsEachErrorTheLinuxProgramCanGiveAndNoOther) {
  const std::set<unsigned> listed = errors_the_page_lists();
  const std::set<unsigned> given = errors_a_run_can_give();
  for (const unsigned number : given)
    EXPECT_EQ(listed.count(number), 1u) << "the page lacks error " << number;
  for (const unsigned number : listed)
    EXPECT_EQ(given.count(number), 1u)
        << "the page lists error " << number << ", which the Linux program never gives";
}

}  // namespace
