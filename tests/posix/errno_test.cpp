// The POSIX layer's translation of errno into Win32 codes, pair by pair:
// each errno the layer names, with the code Windows gives for the same
// failure, and errnos it does not know. Most of these never reach a report
// of the program (a failed write is error 101 whatever its code), so only
// this table shows a translation that went wrong.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "os/posix_errno.h"

namespace {

struct Translation {
  const char* name;
  int err;
  os::ErrorCode code;  // Win32's, as winerror.h numbers it
};

class Errno : public testing::TestWithParam<Translation> {};

TEST_P(Errno, BecomesTheWin32Code) {
  EXPECT_EQ(os::win32_code(GetParam().err), GetParam().code) << GetParam().name << " (" << GetParam().err << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Named, Errno,
    testing::Values(
        // No code at all stays none; the error mapping makes it a general failure.
        Translation{"none", 0, 0},
        // ERROR_FILE_NOT_FOUND, and ERROR_PATH_NOT_FOUND for a file on the path.
        Translation{"ENOENT", ENOENT, 2}, Translation{"ENOTDIR", ENOTDIR, 3},
        // ERROR_ACCESS_DENIED: no permission, or a directory where a file was asked for.
        Translation{"EACCES", EACCES, 5}, Translation{"EPERM", EPERM, 5}, Translation{"EISDIR", EISDIR, 5},
        // ERROR_WRITE_PROTECT (error 150).
        Translation{"EROFS", EROFS, 19},
        // ERROR_SHARING_VIOLATION: the lock is held elsewhere, or a running program refuses writers.
        Translation{"EWOULDBLOCK", EWOULDBLOCK, 32}, Translation{"ETXTBSY", ETXTBSY, 32},
        // ERROR_DISK_FULL: the disk, or the user's quota.
        Translation{"ENOSPC", ENOSPC, 112}, Translation{"EDQUOT", EDQUOT, 112},
        // ERROR_TOO_MANY_OPEN_FILES: the process's limit, or the system's.
        Translation{"EMFILE", EMFILE, 4}, Translation{"ENFILE", ENFILE, 4},
        // ERROR_FILENAME_EXCED_RANGE, and ERROR_CANT_RESOLVE_FILENAME for a link loop.
        Translation{"ENAMETOOLONG", ENAMETOOLONG, 206}, Translation{"ELOOP", ELOOP, 1921},
        // ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER, ERROR_NOT_ENOUGH_MEMORY.
        Translation{"EBADF", EBADF, 6}, Translation{"EINVAL", EINVAL, 87}, Translation{"ENOMEM", ENOMEM, 8},
        // ERROR_FILE_TOO_LARGE, and ERROR_NO_DATA for a pipe nobody reads.
        Translation{"EFBIG", EFBIG, 223}, Translation{"EPIPE", EPIPE, 232},
        // What the layer does not name is a general failure (ERROR_GEN_FAILURE).
        Translation{"EIO", EIO, 31}, Translation{"EXDEV", EXDEV, 31},
        Translation{"no_errno", 100000, 31}, Translation{"negative", -1, 31}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
