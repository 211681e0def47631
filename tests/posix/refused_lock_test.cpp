// Opens on file systems that will not give the exclusive lock: what the
// POSIX layer takes instead, and what still refuses it. Each case runs in a
// child process whose flocks the kernel refuses (refused_flocks.h), and
// reads the lock it holds from /proc/locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "os/os.h"
#include "tests/posix/child_process.h"
#include "tests/posix/refused_flocks.h"
#include "tests/posix/temp_dir.h"

namespace {

// The flock this process holds on `fd`'s file: "READ" (shared), "WRITE"
// (exclusive) or "none". /proc/locks names a lock's file by device and
// inode (MAJOR:MINOR:INODE, the inode in decimal), and its holder by the
// process that took it.
std::string lock_held_on(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return "fstat failed";
  const std::string inode = ':' + std::to_string(status.st_ino);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, where;
    fields >> number >> kind >> advisory >> mode >> pid >> where;
    if (kind == "FLOCK" && pid == std::to_string(::getpid()) && where.size() > inode.size() &&
        where.compare(where.size() - inode.size(), inode.size(), inode) == 0)
      return mode;
  }
  return "none";
}

enum class Holder { none, shared, exclusive };

struct RefusedLock {
  const char* name;
  RefusedFlocks refused;
  int err;
  Holder holder;  // another open file description's lock, taken before the run
  os::Access access;
  const char* outcome;  // the lock held, or the open's Win32 code
};

class RefusedLockOpen : public InTempDir, public testing::WithParamInterface<RefusedLock> {};

TEST_P(RefusedLockOpen, TakesTheStrongestLockGivenAndIsStillRefusedByAHolder) {
  const RefusedLock& c = GetParam();
  put("file", "old");
  const int holder = ::open("file", O_RDONLY);
  ASSERT_GE(holder, 0);
  if (c.holder != Holder::none) {
    ASSERT_EQ(::flock(holder, (c.holder == Holder::shared ? LOCK_SH : LOCK_EX) | LOCK_NB), 0);
  }

  const ChildEnd end = run_in_child(Stdout::pipe, [&c] {
    if (!refuse_flocks(c.refused, c.err)) {
      tell_parent("no filter: " + std::to_string(errno));
      ::_exit(1);
    }
    const os::Disposition disposition =
        c.access == os::Access::read ? os::Disposition::open_existing : os::Disposition::create_always;
    const os::Handle handle = os::open_file("file", c.access, disposition);
    tell_parent(handle == os::invalid_handle ? std::to_string(os::last_error())
                                             : lock_held_on(static_cast<int>(handle)));
    ::_exit(0);
  });
  ::close(holder);
  ASSERT_TRUE(end.exited) << "killed by signal " << end.signal;
  ASSERT_EQ(end.status, 0) << end.out << end.err;
  EXPECT_EQ(end.out, c.outcome);
  // An open for writing empties the file only once it holds what lock it can.
  const std::string outcome = c.outcome;
  const bool opened = outcome == "READ" || outcome == "WRITE" || outcome == "none";
  const bool emptied = c.access == os::Access::write && opened;
  EXPECT_EQ(contents("file"), emptied ? "" : "old");
}

constexpr auto reading = os::Access::read;
constexpr auto writing = os::Access::write;
using enum RefusedFlocks;

INSTANTIATE_TEST_SUITE_P(
    Locks, RefusedLockOpen,
    testing::Values(
        // NFS: no exclusive lock on a file open for reading (EBADF). A shared
        // lock is taken, which an exclusive holder still refuses.
        RefusedLock{"nfs_read", exclusive, EBADF, Holder::none, reading, "READ"},
        RefusedLock{"nfs_write", exclusive, EBADF, Holder::none, writing, "READ"},
        RefusedLock{"nfs_read_beside_a_shared_holder", exclusive, EBADF, Holder::shared, reading, "READ"},
        RefusedLock{"nfs_read_refused_by_an_exclusive_holder", exclusive, EBADF, Holder::exclusive, reading, "32"},
        RefusedLock{"nfs_write_refused_by_an_exclusive_holder", exclusive, EBADF, Holder::exclusive, writing,
                    "32"},
        // No lock for this open at all: the file is used without one.
        RefusedLock{"no_lock_for_the_open", every, EBADF, Holder::none, reading, "none"},
        RefusedLock{"no_locks_on_the_file_system", every, ENOLCK, Holder::none, writing, "none"},
        RefusedLock{"locks_not_supported", every, EOPNOTSUPP, Holder::none, reading, "none"},
        // Any other refusal is a failure of the open, as it always was.
        RefusedLock{"lock_fails_otherwise", exclusive, EIO, Holder::none, writing, "31"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
