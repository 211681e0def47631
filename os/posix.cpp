// The OS services on POSIX, rendered the way the Win32 calls they stand for
// behave: exclusive opens, Win32 error codes, no death by SIGPIPE.
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "os/os.h"
#include "os/posix_errno.h"

namespace os {

// The one place where errno becomes a Win32 code (its tests hold each pair:
// tests/posix/errno_test.cpp). A code reaches a report only when an open or
// a read fails: the channel makes any failed write error 101, whatever its
// code, so ENOSPC or EDQUOT show there only from an open that would create
// the file, or copy it up on overlayfs, EFBIG only from such a copy-up, and
// EPIPE never.
ErrorCode win32_code(int err) {
  switch (err) {
    case 0: return 0;  // no code at all; the error mapping makes it a general failure
    case ENOENT: return error_file_not_found;
    case ENOTDIR: return error_path_not_found;  // a component of the path is a file
    case EACCES:
    case EPERM:
    case EISDIR: return error_access_denied;  // Win32 refuses to open a directory as a file with 5
    case EROFS: return error_write_protect;
    case EWOULDBLOCK:                              // flock: another open file holds the lock
    case ETXTBSY: return error_sharing_violation;  // a running executable refuses writers
    case ENOSPC:
    case EDQUOT: return error_disk_full;
    case EMFILE:
    case ENFILE: return error_too_many_open_files;
    case ENAMETOOLONG: return error_filename_exced_range;
    case ELOOP: return error_cant_resolve_filename;  // what Windows says of a link loop
    case EBADF: return error_invalid_handle;
    case EINVAL: return error_invalid_parameter;
    case ENOMEM: return error_not_enough_memory;
    // A write meets EFBIG: past the file-size limit, or past the largest file
    // the file system holds. So does an open for writing on overlayfs, which
    // first copies the file up from the lower layer, and that is a write.
    case EFBIG: return error_file_too_large;
    case EPIPE: return error_no_data;  // Windows's code for a write to a pipe nobody reads
    default: return error_gen_failure;
  }
}

namespace {

thread_local ErrorCode last_error_code = 0;

// Standard input, output and error, by descriptor: true for each that was
// closed when the process started (set_up_process).
constexpr int standard_streams = 3;
bool started_without[standard_streams] = {};

// How many symbolic links one path lookup follows before it fails with
// ELOOP. POSIX lets a system say (FreeBSD: 32); glibc does not, and Linux's
// own limit is 40 (MAXSYMLINKS).
long most_links_followed() {
  const long said = ::sysconf(_SC_SYMLOOP_MAX);
  return said > 0 ? said : 40;
}

// ENOENT covers both a missing file and a missing directory on its path;
// Win32 tells them apart (2 and 3), and so do we, by looking at the
// directory where the path the open followed ends. Symbolic links are
// followed as the open followed them, so a link into a missing directory is
// 3 (as Windows, following it, says), and only a link that dangles in a
// directory that exists is 2.
ErrorCode missing_entry_code(const char* name) {
  // The system gives up after this many links, with ELOOP, so the path would
  // have to change under us to get this far.
  const long most_links = most_links_followed();
  char path[PATH_MAX];
  char target[PATH_MAX];
  const std::size_t name_length = std::strlen(name);
  if (name_length >= sizeof path) return error_filename_exced_range;
  std::memcpy(path, name, name_length + 1);

  for (long links = 0;; ++links) {
    struct stat status;
    if (::lstat(path, &status) != 0) {
      if (errno != ENOENT) return error_path_not_found;  // ENOTDIR: a file on the path
      break;  // the last name or a directory before it is missing: see below
    }
    if (!S_ISLNK(status.st_mode)) return error_file_not_found;  // there now: it came after the open
    if (links == most_links) return error_cant_resolve_filename;
    const ssize_t length = ::readlink(path, target, sizeof target);
    if (length < 0) return error_file_not_found;  // it went away since the lstat
    if (static_cast<std::size_t>(length) >= sizeof target) return error_filename_exced_range;
    target[length] = '\0';
    // A relative target starts from the directory of the link. The kernel
    // resolves ".." after the links before it, so plain joining is exact.
    const char* slash = std::strrchr(path, '/');
    std::size_t keep = 0;  // of the link's own path: its directory, with the slash
    if (target[0] != '/' && slash != nullptr) keep = static_cast<std::size_t>(slash - path) + 1;
    if (keep + static_cast<std::size_t>(length) >= sizeof path) return error_filename_exced_range;
    std::memcpy(path + keep, target, static_cast<std::size_t>(length) + 1);
  }

  // The directory that would hold the last name: 2 if it is there, else 3.
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return error_file_not_found;  // the current directory
  const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  path[length] = '\0';
  struct stat status;
  return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode) ? error_file_not_found : error_path_not_found;
}

Handle fail(ErrorCode code) {
  last_error_code = code;
  return invalid_handle;
}

Handle close_and_fail(int fd, int err) {
  ::close(fd);
  return fail(win32_code(err));
}

// Share mode 0. Every open of a regular file takes an exclusive flock, so
// two opens of the same file exclude each other, whether by this process or
// another, and a holder such as `flock -x count.in sleep 60` refuses us with
// a sharing violation. Unlike Windows, the lock is advisory: it binds only
// programs that take it too, and a plain open elsewhere still succeeds.
//
// Where the file system will not give that lock, the strongest it gives is
// taken. Linux's NFS client renders flock as a lock on the server, which
// grants an exclusive lock only on a file open for writing, and refuses it
// on one open for reading with EBADF: count.in is then held with a shared
// lock, which still refuses, and is refused by, an exclusive holder. A file
// system that cannot lock at all is used without a lock. Returns 0 when the
// file is ours, else the errno that refuses it.
int take_lock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  int err = errno;
  if (err == EBADF) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return 0;
    err = errno;
  }
  const bool no_lock_given = err == EBADF || err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS;
  return no_lock_given ? 0 : err;
}

}  // namespace

Handle open_file(const char* name, Access access, Disposition disposition) {
  // No O_CLOEXEC: the handle is inheritable, as the Win32 open asks. No
  // O_TRUNC: a file is emptied only once it is ours (below).
  int flags = O_NOCTTY | (access == Access::read ? O_RDONLY : O_WRONLY);
  if (disposition == Disposition::create_always) flags |= O_CREAT;
  int fd;
  do fd = ::open(name, flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(errno == ENOENT ? missing_entry_code(name) : win32_code(errno));

  struct stat status;
  if (::fstat(fd, &status) != 0) return close_and_fail(fd, errno);
  // O_RDONLY opens a directory without complaint; Win32 refuses it.
  if (S_ISDIR(status.st_mode)) return close_and_fail(fd, EISDIR);

  // Share mode 0 (take_lock). Devices are left unlocked, as Windows shares
  // NUL and the like: a lock on /dev/null would refuse every other run that
  // writes there.
  if (S_ISREG(status.st_mode)) {
    if (const int err = take_lock(fd); err != 0) return close_and_fail(fd, err);
  }

  // Emptied only after the lock is ours, so a file that someone else holds
  // keeps its content. Devices (/dev/null, /dev/full) are written as they are.
  if (disposition == Disposition::create_always && S_ISREG(status.st_mode) && ::ftruncate(fd, 0) != 0)
    return close_and_fail(fd, errno);
  return fd;
}

namespace {

// One read(2): the count read, or the error negated, as the system call
// itself returns them.
//
// On x86-64 Linux (COUNT_READ_IN_LINE, os/os.h) the system call is made
// here, in line, rather than by read(): where the kernel leaves the return
// predictions made before a system call unusable, the first return from a
// function entered before it has cost as much as the rest of a block's
// work (bench/README.md, "A return across the read"). In line, and inlined
// into the channel's refill and so into the census's loop, the read is
// followed by no such return at all. Elsewhere, and where a sanitizer
// must see the read (os/os.h), the C library's.
[[gnu::always_inline]] inline long system_read(int fd, void* buffer, std::uint32_t size) {
#if COUNT_READ_IN_LINE
  long result = SYS_read;
  asm volatile("syscall"
               : "+a"(result)
               : "D"(static_cast<long>(fd)), "S"(buffer), "d"(static_cast<unsigned long>(size))
               : "rcx", "r11", "memory");
  return result;
#else
  const ssize_t n = ::read(fd, buffer, size);
  return n < 0 ? -errno : n;
#endif
}

}  // namespace

[[gnu::hot]] bool read_file(Handle handle, void* buffer, std::uint32_t size, std::uint32_t* got) {
  long n;
  do n = system_read(static_cast<int>(handle), buffer, size);
  while (n == -EINTR);
  if (n < 0) {
    *got = 0;
    last_error_code = win32_code(static_cast<int>(-n));
    return false;
  }
  *got = static_cast<std::uint32_t>(n);
  return true;
}

// One write, as WriteFile: a short count is reported, not completed.
bool write_file(Handle handle, const void* buffer, std::uint32_t size, std::uint32_t* written) {
  ssize_t n;
  do n = ::write(static_cast<int>(handle), buffer, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    *written = 0;
    last_error_code = win32_code(errno);
    return false;
  }
  *written = static_cast<std::uint32_t>(n);
  return true;
}

void close_handle(Handle handle) { ::close(static_cast<int>(handle)); }

ErrorCode last_error() { return last_error_code; }

void set_up_process() {
  // What the link marks read-only once relocated (-z relro: the table of
  // resolved addresses, .data.rel.ro, .init_array) is made so, as a dynamic
  // loader would: musl's static-PIE start-up relocates the program and
  // leaves it writable. glibc's start-up protects it itself, and doing it
  // again changes nothing. The executable is the first object listed; its
  // segment ends on a page, which the linker pads it to.
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        for (std::size_t i = 0; i < info->dlpi_phnum; ++i) {
          const auto& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_GNU_RELRO) continue;
          const std::uintptr_t start = (info->dlpi_addr + segment.p_vaddr) & ~(page - 1);
          const std::uintptr_t end = (info->dlpi_addr + segment.p_vaddr + segment.p_memsz) & ~(page - 1);
          // NOLINTNEXTLINE(performance-no-int-to-ptr): the system gives the load bias as a number
          if (end > start) (void)::mprotect(reinterpret_cast<void*>(start), end - start, PROT_READ);
        }
        return 1;
      },
      nullptr);
  // On Windows a write to a broken pipe, or past a file-size limit, fails;
  // here they would kill the process. Ignored, they fail the write instead,
  // with EPIPE or EFBIG, and so the open on overlayfs whose copy-up would
  // pass the limit. (signal fails only for a signal number that does not
  // exist.)
  (void)::signal(SIGPIPE, SIG_IGN);
  (void)::signal(SIGXFSZ, SIG_IGN);

  // The standard streams the process was started without: one poll asks of
  // all three at once (a closed descriptor answers POLLNVAL), where a test
  // of each would be a system call of its own on every run. Each stays
  // invalid, and /dev/null takes its descriptor, so that no file opened
  // later lands there and receives what was meant for the stream.
  pollfd streams[standard_streams] = {};
  for (int fd = 0; fd < standard_streams; ++fd) streams[fd].fd = fd;
  int answered;
  do answered = ::poll(streams, standard_streams, 0);
  while (answered < 0 && errno == EINTR);
  for (int fd = 0; fd < standard_streams; ++fd) {
    const bool closed =
        answered < 0 ? ::fcntl(fd, F_GETFD) == -1 && errno == EBADF : (streams[fd].revents & POLLNVAL) != 0;
    if (!closed) continue;
    started_without[fd] = true;
    // An open takes the lowest free descriptor: this one, as those below it
    // are open or taken already.
    (void)::open("/dev/null", O_RDWR);
  }
}

Handle std_handle(StdStream stream) {
  const int fd = stream == StdStream::input ? 0 : stream == StdStream::output ? 1 : 2;
  return started_without[fd] ? invalid_handle : fd;
}

FileType file_type(Handle handle) {
  struct stat status;
  if (::fstat(static_cast<int>(handle), &status) != 0) return FileType::unknown;
  if (S_ISCHR(status.st_mode)) return FileType::character;
  if (S_ISREG(status.st_mode)) return FileType::disk;
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return FileType::pipe;
  return FileType::unknown;
}

void exit_process(std::uint32_t status) { ::_exit(static_cast<int>(status)); }

// The symbol tools know the addresses as linked: the runtime address less
// the load bias of the executable, which dl_iterate_phdr names first.
std::uint32_t code_address(const void* address) {
  std::uintptr_t bias = 0;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        *static_cast<std::uintptr_t*>(data) = info->dlpi_addr;
        return 1;
      },
      &bias);
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address) - bias);
}

}  // namespace os
