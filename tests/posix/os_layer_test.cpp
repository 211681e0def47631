// The POSIX rendering of the OS services, seen through real files: the
// Win32 codes that real failures come to, exclusive opens, and what an open
// for writing does to what is already there.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "os/os.h"
#include "tests/posix/child_process.h"
#include "tests/posix/temp_dir.h"

namespace {

using os::Access;
using os::Disposition;

struct Refusal {
  const char* name;
  std::string path;
  Access access;
  Disposition disposition;
  os::ErrorCode code;
};

class RefusedOpen : public InTempDir, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusedOpen, GivesTheWin32Code) {
  const Refusal& c = GetParam();
  ASSERT_EQ(::mkdir("dir", 0755), 0);
  ASSERT_EQ(::mkdir("dir/sub", 0755), 0);
  ASSERT_EQ(::mkdir("top_only", 0755), 0);
  put("file", "x");
  struct Link {
    const char* name;
    std::string target;  // where it leads
  };
  const Link links[] = {
      {"loop", "loop"},
      // Links that lead where an open cannot go: the missing part is judged
      // on the path the open followed, not on the name it was given.
      {"to_nodir_in", "nodir/x.in"},
      {"to_nodir_out", "nodir/x.out"},
      {"to_link_to_nodir", "to_nodir_in"},
      {"dangling", "missing.in"},
      {"dangling_into_dir", "dir/missing.in"},
      {"dir/up_to_nodir", "../nodir/x.in"},
      {"dir/up_dangling", "../missing.in"},
      // Relative targets that lead elsewhere from the link's directory than
      // from the current one: dir/sub exists and sub does not; top_only the
      // reverse.
      {"dir/dangling_into_sub", "sub/missing.in"},
      {"dir/into_missing_top_only", "top_only/missing.in"},
      {"dir_link", "dir"},
      {"dangling_dir_link", "nodir"},
      {"through_dangling_dir", "dangling_dir_link/x.in"},
      {"absolute_to_nodir", "/nonexistent-directory-of-count-tests/x.in"},
      {"absolute_dangling", (dir / "missing.in").string()},
      {"through_a_file", "file/x.in"},
  };
  for (const Link& link : links) ASSERT_EQ(::symlink(link.target.c_str(), link.name), 0) << link.name;
  const os::Handle handle = os::open_file(c.path.c_str(), c.access, c.disposition);
  EXPECT_EQ(handle, os::invalid_handle);
  EXPECT_EQ(os::last_error(), c.code);
  EXPECT_EQ(contents("file"), "x");
  EXPECT_FALSE(std::filesystem::exists("nodir")) << "the open created a directory";
}

constexpr Access reading = Access::read;
constexpr Access writing = Access::write;
constexpr Disposition existing = Disposition::open_existing;
constexpr Disposition create = Disposition::create_always;

INSTANTIATE_TEST_SUITE_P(
    Causes, RefusedOpen,
    testing::Values(Refusal{"missing_file", "count.in", reading, existing, 2},
                    Refusal{"missing_file_in_a_directory", "dir/count.in", reading, existing, 2},
                    Refusal{"missing_directory_read", "nodir/count.in", reading, existing, 3},
                    Refusal{"missing_directory_write", "nodir/count.out", writing, create, 3},
                    Refusal{"missing_directories", "nodir/sub/count.in", reading, existing, 3},
                    Refusal{"file_on_the_path_read", "file/count.in", reading, existing, 3},
                    Refusal{"file_on_the_path_write", "file/count.out", writing, create, 3},
                    Refusal{"directory_read", "dir", reading, existing, 5},
                    Refusal{"directory_write", "dir", writing, create, 5},
                    Refusal{"name_too_long", std::string(300, 'n'), reading, existing, 206},
                    Refusal{"link_loop", "loop", reading, existing, 1921},
                    Refusal{"link_into_missing_directory_read", "to_nodir_in", reading, existing, 3},
                    Refusal{"link_into_missing_directory_write", "to_nodir_out", writing, create, 3},
                    Refusal{"link_to_link_into_missing_directory", "to_link_to_nodir", reading, existing, 3},
                    Refusal{"dangling_link", "dangling", reading, existing, 2},
                    Refusal{"dangling_link_into_a_directory", "dangling_into_dir", reading, existing, 2},
                    Refusal{"relative_link_up_into_missing_directory", "dir/up_to_nodir", reading, existing, 3},
                    Refusal{"relative_link_up_dangling", "dir/up_dangling", reading, existing, 2},
                    Refusal{"relative_link_dangling_from_its_own_directory", "dir/dangling_into_sub", reading,
                            existing, 2},
                    Refusal{"relative_link_into_missing_directory_from_its_own", "dir/into_missing_top_only",
                            reading, existing, 3},
                    Refusal{"missing_file_through_directory_link", "dir_link/count.in", reading, existing, 2},
                    Refusal{"missing_directory_through_dangling_link", "dangling_dir_link/x.in", reading,
                            existing, 3},
                    Refusal{"link_through_dangling_directory_link", "through_dangling_dir", reading, existing, 3},
                    Refusal{"absolute_link_into_missing_directory", "absolute_to_nodir", reading, existing, 3},
                    Refusal{"absolute_dangling_link", "absolute_dangling", reading, existing, 2},
                    Refusal{"link_through_a_file", "through_a_file", reading, existing, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Writes all of `text` to `path` with a single write, as /proc's maps want.
bool write_whole(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// Gives the calling process mounts of its own, which nobody else sees: a
// mount namespace, made inside a user namespace where the process may not
// make one by itself (as `unshare --user --map-root-user --mount` does).
// Returns what failed, or nullptr.
const char* own_mounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    if (errno != EPERM) return "unshare(CLONE_NEWNS)";
    const std::string uid = std::to_string(::geteuid());
    const std::string gid = std::to_string(::getegid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "unshare(CLONE_NEWUSER | CLONE_NEWNS)";
    if (!write_whole("/proc/self/setgroups", "deny") || !write_whole("/proc/self/uid_map", "0 " + uid + " 1") ||
        !write_whole("/proc/self/gid_map", "0 " + gid + " 1"))
      return "mapping the user namespace";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "making the mounts private";
  return nullptr;
}

class OsLayer : public InTempDir {
 protected:
  static int links_the_system_follows();
};

struct Open {
  const char* path;
  Access access;
  Disposition disposition;
};

// What each open in turn comes to, as a child tells its parent: the Win32
// code, or "ok", each followed by a blank. A handle it gets is closed.
std::string results_of(std::initializer_list<Open> opens) {
  std::string said;
  for (const Open& open : opens) {
    const os::Handle handle = os::open_file(open.path, open.access, open.disposition);
    said += handle == os::invalid_handle ? std::to_string(os::last_error()) : "ok";
    said += ' ';
    if (handle != os::invalid_handle) os::close_handle(handle);
  }
  return said;
}

// How many symbolic links in a row the system follows, found by trying:
// the longest chain of links to a file that an open gets through (Linux's
// limit is 40, FreeBSD's 32). -1 if it does not end in ELOOP.
int OsLayer::links_the_system_follows() {
  put("chain_end", "");
  std::string next = "chain_end";
  for (int links = 1; links <= 1000; ++links) {
    const std::string link = "probe" + std::to_string(links);
    if (::symlink(next.c_str(), link.c_str()) != 0) return -1;
    next = link;
    const int fd = ::open(next.c_str(), O_RDONLY);
    if (fd < 0) return errno == ELOOP ? links - 1 : -1;
    ::close(fd);
  }
  return -1;
}

// A chain of links into a missing directory is followed to its end, as far
// as the system follows it; one link more is a loop to Windows too.
TEST_F(OsLayer, AChainOfLinksIsJudgedAtItsEnd) {
  const int most_links = links_the_system_follows();
  ASSERT_GT(most_links, 0) << "no chain of links ended in ELOOP";
  const auto chain = [](const std::string& prefix, int links) {
    std::string next = "nodir/x.in";
    for (int i = links; i >= 1; --i) {
      const std::string link = prefix + std::to_string(i);
      EXPECT_EQ(::symlink(next.c_str(), link.c_str()), 0);
      next = link;
    }
    return next;
  };
  const std::string longest = chain("a", most_links);
  EXPECT_EQ(os::open_file(longest.c_str(), reading, existing), os::invalid_handle);
  EXPECT_EQ(os::last_error(), 3u);
  const std::string too_long = chain("b", most_links + 1);
  EXPECT_EQ(os::open_file(too_long.c_str(), reading, existing), os::invalid_handle);
  EXPECT_EQ(os::last_error(), 1921u);
}

TEST_F(OsLayer, OpenExistingNeverCreates) {
  EXPECT_EQ(os::open_file("count.in", reading, existing), os::invalid_handle);
  EXPECT_FALSE(std::filesystem::exists("count.in"));
}

// Refused by the mode bits, not by the directory: an unprivileged user
// reaches the directory and opens a readable file in it; root ignores mode
// bits, so as root the opens run in a child that has become `nobody`.
TEST_F(OsLayer, PermissionRefusedIs5) {
  put("secret", "1");
  put("public", "2");
  ASSERT_EQ(::mkdir("locked", 0555), 0);
  ASSERT_EQ(::chmod("public", 0644), 0);
  const bool root = ::geteuid() == 0;
  uid_t uid = 0;
  gid_t gid = 0;
  if (root) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "no user nobody to drop to";
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod("secret", 0600), 0);
  } else {
    ASSERT_EQ(::chmod("secret", 0000), 0);
  }

  const ChildEnd end = run_in_child(Stdout::pipe, [&] {
    if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0))
      ::_exit(251);
    tell_parent(results_of({{"secret", reading, existing},
                            {"secret", writing, create},
                            {"locked/new.out", writing, create},
                            {"public", reading, existing}}));
    ::_exit(0);
  });
  ASSERT_TRUE(end.exited);
  ASSERT_EQ(end.status, 0) << "could not drop privileges: " << end.err;
  EXPECT_EQ(end.out, "5 5 5 ok ");
  ASSERT_EQ(::chmod("secret", 0600), 0);  // readable to us again, whoever we are
  EXPECT_EQ(contents("secret"), "1");
  EXPECT_FALSE(std::filesystem::exists("locked/new.out"));
}

// A read-only file system refuses an open for writing with 19 (error 150),
// whether the file is there or would be made. The child mounts a tmpfs with
// a count.out in it, then remounts it read-only, in mounts of its own.
TEST_F(OsLayer, AReadOnlyFileSystemRefusesWritingWith19) {
  ASSERT_EQ(::mkdir("ro", 0755), 0);
  constexpr int cannot_mount = 99;
  const ChildEnd end = run_in_child(Stdout::pipe, [] {
    const char* failed = own_mounts();
    if (failed == nullptr && ::mount("count-test", "ro", "tmpfs", 0, "size=64k") != 0) failed = "mounting a tmpfs";
    if (failed == nullptr) put("ro/count.out", "old");
    if (failed == nullptr && ::mount(nullptr, "ro", nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      failed = "remounting it read-only";
    if (failed != nullptr) {
      tell_parent(std::string(failed) + ": " + std::strerror(errno));
      ::_exit(cannot_mount);
    }
    tell_parent(results_of({{"ro/count.out", writing, create}, {"ro/new.out", writing, create}}) +
                contents("ro/count.out"));
    ::_exit(0);
  });
  ASSERT_TRUE(end.exited) << "killed by signal " << end.signal;
  if (end.status == cannot_mount) GTEST_SKIP() << "cannot make a read-only file system here: " << end.out;
  ASSERT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(end.out, "19 19 old");
}

// With every descriptor the limit allows in use, both opens fail with 4
// (too many open files), and nothing is made.
TEST_F(OsLayer, NoDescriptorFreeIs4) {
  put("count.in", "1");
  const ChildEnd end = run_in_child(Stdout::pipe, [] {
    const int lowest_free = ::dup(1);
    ::close(lowest_free);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(lowest_free);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(251);
    tell_parent(results_of({{"count.in", reading, existing}, {"count.out", writing, create}}));
    ::_exit(0);
  });
  ASSERT_TRUE(end.exited) << "killed by signal " << end.signal;
  ASSERT_EQ(end.status, 0) << "could not lower the limit: " << end.err;
  EXPECT_EQ(end.out, "4 4 ");
  EXPECT_FALSE(std::filesystem::exists("count.out"));
}

// A write past the file-size limit fails with 223 once SIGXFSZ is ignored,
// as the program's start-up ignores it. (The channel makes every failed
// write error 101, so this code shows only here.)
TEST_F(OsLayer, AWritePastTheFileSizeLimitFailsWith223) {
  const ChildEnd end = run_in_child(Stdout::pipe, [] {
    (void)::signal(SIGXFSZ, SIG_IGN);
    const rlimit no_bytes{0, 0};
    if (::setrlimit(RLIMIT_FSIZE, &no_bytes) != 0) ::_exit(251);
    const os::Handle handle = os::open_file("count.out", writing, create);
    if (handle == os::invalid_handle) {
      tell_parent("open: " + std::to_string(os::last_error()));
      ::_exit(0);
    }
    std::uint32_t written = 7;
    const bool ok = os::write_file(handle, "10", 2, &written);
    tell_parent(ok ? "written" : std::to_string(os::last_error()) + " " + std::to_string(written));
    ::_exit(0);
  });
  ASSERT_TRUE(end.exited) << "killed by signal " << end.signal;
  ASSERT_EQ(end.status, 0) << "could not lower the limit: " << end.err;
  EXPECT_EQ(end.out, "223 0");
}

struct LockCase {
  const char* name;
  int lock;
};

class HeldElsewhere : public InTempDir, public testing::WithParamInterface<LockCase> {};

// A lock held through another open file description is a sharing violation
// for every open of ours, and an open for writing leaves the content alone.
TEST_P(HeldElsewhere, RefusesBothOpensWith32) {
  put("count.in", "123");
  const int holder = ::open("count.in", O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, GetParam().lock | LOCK_NB), 0);

  EXPECT_EQ(os::open_file("count.in", reading, existing), os::invalid_handle);
  EXPECT_EQ(os::last_error(), 32u);
  EXPECT_EQ(os::open_file("count.in", writing, create), os::invalid_handle);
  EXPECT_EQ(os::last_error(), 32u);
  EXPECT_EQ(contents("count.in"), "123");

  ::close(holder);
  const os::Handle handle = os::open_file("count.in", reading, existing);
  EXPECT_NE(handle, os::invalid_handle) << "still refused once the lock is gone";
  os::close_handle(handle);
}

INSTANTIATE_TEST_SUITE_P(Locks, HeldElsewhere,
                         testing::Values(LockCase{"exclusive", LOCK_EX}, LockCase{"shared", LOCK_SH}),
                         [](const auto& info) { return std::string(info.param.name); });

// Share mode 0: while we hold a file, not even another open of ours gets it.
TEST_F(OsLayer, AnOpenFileIsHeldAgainstTheNextOpen) {
  put("count.out", "old");
  const os::Handle first = os::open_file("count.out", writing, create);
  ASSERT_NE(first, os::invalid_handle);
  EXPECT_EQ(os::open_file("count.out", reading, existing), os::invalid_handle);
  EXPECT_EQ(os::last_error(), 32u);
  os::close_handle(first);
}

TEST_F(OsLayer, CreateAlwaysEmptiesARegularFileAtTheOpen) {
  put("count.out", "old content");
  const os::Handle handle = os::open_file("count.out", writing, create);
  ASSERT_NE(handle, os::invalid_handle);
  EXPECT_EQ(std::filesystem::file_size("count.out"), 0u);
  EXPECT_EQ(::fcntl(static_cast<int>(handle), F_GETFD) & FD_CLOEXEC, 0) << "the handle is not inheritable";
  std::uint32_t written = 0;
  EXPECT_TRUE(os::write_file(handle, "3", 1, &written));
  EXPECT_EQ(written, 1u);
  os::close_handle(handle);
  EXPECT_EQ(contents("count.out"), "3");
}

TEST_F(OsLayer, CreateAlwaysMakesTheFileWithTheUmasksMode) {
  const mode_t previous = ::umask(027);
  const os::Handle handle = os::open_file("count.out", writing, create);
  ::umask(previous);
  ASSERT_NE(handle, os::invalid_handle);
  os::close_handle(handle);
  struct stat status {};
  ASSERT_EQ(::stat("count.out", &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

// A device is written as it is: truncating /dev/null would fail the open.
TEST_F(OsLayer, CreateAlwaysOpensALinkToDevNullAsItIs) {
  ASSERT_EQ(::symlink("/dev/null", "count.out"), 0);
  const os::Handle handle = os::open_file("count.out", writing, create);
  ASSERT_NE(handle, os::invalid_handle) << "code " << os::last_error();
  EXPECT_EQ(os::file_type(handle), os::FileType::character);
  std::uint32_t written = 0;
  EXPECT_TRUE(os::write_file(handle, "10", 2, &written));
  EXPECT_EQ(written, 2u);
  os::close_handle(handle);
}

// Devices are shared: a lock someone holds on /dev/null, as another run
// writing there would, does not refuse our open of it.
TEST_F(OsLayer, ADeviceHeldElsewhereStillOpens) {
  ASSERT_EQ(::symlink("/dev/null", "count.out"), 0);
  const int holder = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const os::Handle handle = os::open_file("count.out", writing, create);
  EXPECT_NE(handle, os::invalid_handle) << "code " << os::last_error();
  if (handle != os::invalid_handle) os::close_handle(handle);
  ::close(holder);
}

TEST_F(OsLayer, AWriteToAFullDiskFailsWith112) {
  ASSERT_EQ(::symlink("/dev/full", "count.out"), 0);
  const os::Handle handle = os::open_file("count.out", writing, create);
  ASSERT_NE(handle, os::invalid_handle) << "code " << os::last_error();
  std::uint32_t written = 7;
  EXPECT_FALSE(os::write_file(handle, "10", 2, &written));
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(os::last_error(), 112u);
  os::close_handle(handle);
}

TEST_F(OsLayer, ReadGivesWhatThereIsThenZeroAtTheEnd) {
  put("count.in", "ab");
  const os::Handle handle = os::open_file("count.in", reading, existing);
  ASSERT_NE(handle, os::invalid_handle);
  char buffer[256] = {};
  std::uint32_t got = 99;
  EXPECT_TRUE(os::read_file(handle, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string(buffer, got), "ab");
  for (int again = 0; again < 2; ++again) {
    got = 99;
    EXPECT_TRUE(os::read_file(handle, buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 0u);
  }
  os::close_handle(handle);
}

// A failed read gives its own code, not one left by an earlier failure: a
// directory (which open_file itself refuses) cannot be read, with EISDIR.
TEST_F(OsLayer, AFailedReadGivesItsCode) {
  ASSERT_EQ(::mkdir("dir", 0755), 0);
  const int directory = ::open("dir", O_RDONLY);
  ASSERT_GE(directory, 0);
  ASSERT_EQ(os::open_file("missing.in", reading, existing), os::invalid_handle);
  ASSERT_EQ(os::last_error(), 2u);
  char buffer[16];
  std::uint32_t got = 99;
  EXPECT_FALSE(os::read_file(directory, buffer, sizeof buffer, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(os::last_error(), 5u);
  ::close(directory);
}

// A standard stream closed at start is invalid_handle, and /dev/null takes
// its descriptor, so that no file opened later gets it; the handle refuses
// writes and has no type. The child says so on standard error.
TEST_F(OsLayer, ClosedStandardOutput) {
  const ChildEnd end = run_in_child(Stdout::closed, [] {
    os::set_up_process();
    const os::Handle handle = os::std_handle(os::StdStream::output);
    std::string said = handle == os::invalid_handle ? "invalid" : "handle " + std::to_string(handle);
    struct stat taken {};
    struct stat null {};
    const bool is_null = ::fstat(1, &taken) == 0 && ::stat("/dev/null", &null) == 0 &&
                         S_ISCHR(taken.st_mode) && taken.st_rdev == null.st_rdev;
    said += is_null ? ", 1 is /dev/null" : ", 1 is not /dev/null";
    said += os::file_type(handle) == os::FileType::unknown ? ", unknown type" : ", a known type";
    std::uint32_t written = 99;
    said += os::write_file(handle, "x", 1, &written) ? ", written"
                                                     : ", write fails with " + std::to_string(os::last_error());
    (void)!::write(2, said.data(), said.size());
    ::_exit(0);
  });
  ASSERT_TRUE(end.exited) << "killed by signal " << end.signal;
  EXPECT_EQ(end.err, "invalid, 1 is /dev/null, unknown type, write fails with 6");
}

struct ClosedAtStart {
  const char* name;
  std::vector<int> closed;  // of descriptors 0, 1 and 2
};

class StandardStreams : public InTempDir, public testing::WithParamInterface<ClosedAtStart> {};

// Whichever of the three the process starts without, each of those is
// invalid and holds /dev/null, each of the others keeps its own, and a file
// opened afterwards lands on none of them. The child says so in a file.
TEST_P(StandardStreams, EachClosedAtStartIsInvalidAndHeldByDevNull) {
  const std::vector<int> closed = GetParam().closed;
  const ChildEnd end = run_in_child(Stdout::pipe, [&closed] {
    // Standard input a file of its own, not the /dev/null a test runner gives.
    const int input = ::open("input.txt", O_RDONLY | O_CREAT, 0644);
    if (input != 0) {
      ::dup2(input, 0);
      ::close(input);
    }
    for (const int fd : closed) ::close(fd);
    os::set_up_process();
    std::string said;
    struct stat null {};
    (void)::stat("/dev/null", &null);
    const os::StdStream streams[] = {os::StdStream::input, os::StdStream::output, os::StdStream::error};
    for (int fd = 0; fd < 3; ++fd) {
      struct stat taken {};
      const bool is_null = ::fstat(fd, &taken) == 0 && S_ISCHR(taken.st_mode) && taken.st_rdev == null.st_rdev;
      const os::Handle handle = os::std_handle(streams[fd]);
      said += std::to_string(fd) + (handle == os::invalid_handle ? " invalid" : " handle " + std::to_string(handle)) +
              (is_null ? " null; " : " own; ");
    }
    const os::Handle later = os::open_file("later.out", os::Access::write, os::Disposition::create_always);
    said += "later " + std::string(later > 2 ? "above 2" : "on a standard descriptor");
    const int report = ::open("said.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    (void)!::write(report, said.data(), said.size());
    ::_exit(0);
  });
  ASSERT_TRUE(end.exited) << "killed by signal " << end.signal;
  std::string expected;
  for (int fd = 0; fd < 3; ++fd) {
    const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
    expected += std::to_string(fd) + (was_closed ? " invalid null; " : " handle " + std::to_string(fd) + " own; ");
  }
  EXPECT_EQ(contents("said.txt"), expected + "later above 2");
}

INSTANTIATE_TEST_SUITE_P(Closed, StandardStreams,
                         testing::Values(ClosedAtStart{"none", {}}, ClosedAtStart{"input", {0}},
                                         ClosedAtStart{"error", {2}}, ClosedAtStart{"input_and_output", {0, 1}},
                                         ClosedAtStart{"output_and_error", {1, 2}},
                                         ClosedAtStart{"all_three", {0, 1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OsLayer, FileTypeTellsDisksPipesAndCharacterDevices) {
  put("f", "");
  const int file = ::open("f", O_RDONLY);
  const int null = ::open("/dev/null", O_WRONLY);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  EXPECT_EQ(os::file_type(file), os::FileType::disk);
  EXPECT_EQ(os::file_type(null), os::FileType::character);
  EXPECT_EQ(os::file_type(ends[1]), os::FileType::pipe);
  for (const int fd : {file, null, ends[0], ends[1]}) ::close(fd);
}

}  // namespace
