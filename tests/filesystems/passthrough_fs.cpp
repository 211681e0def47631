// A FUSE file system for the tests: every operation passes through to a
// backing directory, and the mount's options make it behave as file systems
// do that a local disk never shows:
//
//   passthrough_fs BACKING MOUNTPOINT [-o OPTION,...]
//
//   locks=local     flock as on a local disk (the default): the lock is taken
//                   on the backing file
//   locks=nfs       as Linux's NFS client: an exclusive lock only on a file
//                   open for writing, a shared one only on a file open for
//                   reading, EBADF otherwise
//   locks=none      no locks at all: every lock refused with ENOLCK
//   held=NAME       another client holds NAME's lock: every lock on it
//                   refused with EWOULDBLOCK
// What the reads of one file see (file=NAME, count.in by default):
//   short_reads=N   each read gives at most N bytes
//   read_error=E    a read that asks for the byte at read_error_at=N or any
//                   after it fails with E (EIO, ESTALE, ...)
//   open_error=E    an open of the file for reading fails with E
//   grow_at=N       the first read from offset N or beyond appends the bytes
//   grow_from=PATH  of PATH to the file first, as another writer would
//   shrink_at=N     the first read from offset N or beyond cuts the file to
//   shrink_to=M     M bytes first
//   slow_reads=MS   each read answers only after MS milliseconds, and says
//                   "slow read at OFFSET" on standard output when it starts;
//                   interrupted meanwhile (a signal to the reader), it
//                   fails with EINTR, as NFS mounted with `intr` did
//
// It runs in the foreground and says "mounted" on standard output once the
// mount is in place; it ends when the mount is taken away (fusermount3 -u)
// or on SIGTERM. The kernel's page cache would hide what the reads of the
// file do: it reads ahead in whole pages and takes a read that comes up
// short for the end of the file. So the file is opened with direct I/O
// wherever a read of it is shaped, and each read(2) reaches us as it was
// asked. Attributes and names are never cached, so that each look at the
// files sees them as they are.
#define FUSE_USE_VERSION FUSE_MAKE_VERSION(3, 12)
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <stddef.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

struct Options {
  char* locks = nullptr;
  char* held = nullptr;
  char* file = nullptr;
  unsigned short_reads = 0;
  char* read_error = nullptr;
  unsigned long read_error_at = 0;
  char* open_error = nullptr;
  unsigned long grow_at = 0;
  char* grow_from = nullptr;
  unsigned long shrink_at = 0;
  unsigned long shrink_to = 0;
  unsigned slow_reads = 0;
};

#define OPTION(spec, field) \
  { spec, offsetof(Options, field), 0 }
const fuse_opt option_specs[] = {
    OPTION("locks=%s", locks),
    OPTION("held=%s", held),
    OPTION("file=%s", file),
    OPTION("short_reads=%u", short_reads),
    OPTION("read_error=%s", read_error),
    OPTION("read_error_at=%lu", read_error_at),
    OPTION("open_error=%s", open_error),
    OPTION("grow_at=%lu", grow_at),
    OPTION("grow_from=%s", grow_from),
    OPTION("shrink_at=%lu", shrink_at),
    OPTION("shrink_to=%lu", shrink_to),
    OPTION("slow_reads=%u", slow_reads),
    FUSE_OPT_END,
};
#undef OPTION

enum class Locks { local, nfs, none };

// The mount's behaviour, settled before it is mounted.
struct Behaviour {
  int backing = -1;  // the backing directory
  Locks locks = Locks::local;
  std::string held;  // "/NAME", or empty
  std::string file = "/count.in";
  unsigned short_reads = 0;
  int read_error = 0;
  unsigned long read_error_at = 0;
  int open_error = 0;
  unsigned long grow_at = 0;
  std::string grow_from;
  bool shrinks = false;
  unsigned long shrink_at = 0;
  unsigned long shrink_to = 0;
  unsigned slow_reads = 0;
  bool reads_shaped() const {
    return short_reads != 0 || read_error != 0 || !grow_from.empty() || shrinks || slow_reads != 0;
  }
};

Behaviour behaviour;
std::atomic<bool> grown{false};
std::atomic<bool> shrunk{false};

int errno_named(const char* name) {
  struct Named {
    const char* name;
    int value;
  };
  static const Named known[] = {{"EIO", EIO},       {"ESTALE", ESTALE}, {"EBADF", EBADF}, {"ENOLCK", ENOLCK},
                                {"EACCES", EACCES}, {"ENOSPC", ENOSPC}, {"EINTR", EINTR}, {"ENXIO", ENXIO}};
  for (const Named& n : known)
    if (std::strcmp(name, n.name) == 0) return n.value;
  return 0;
}

// The backing directory's name for a path of the mount.
const char* backing_name(const char* path) { return path[1] == '\0' ? "." : path + 1; }

int result(int status) { return status < 0 ? -errno : status; }

bool is_the_file(const char* path) { return behaviour.file == path; }

int fs_getattr(const char* path, struct stat* status, fuse_file_info* fi) {
  if (fi != nullptr) return result(::fstat(static_cast<int>(fi->fh), status));
  return result(::fstatat(behaviour.backing, backing_name(path), status, AT_SYMLINK_NOFOLLOW));
}

int fs_readlink(const char* path, char* target, size_t size) {
  const ssize_t n = ::readlinkat(behaviour.backing, backing_name(path), target, size - 1);
  if (n < 0) return -errno;
  target[n] = '\0';
  return 0;
}

// What a caller creates is the caller's, as on a disk: the daemon runs as root.
int owned_by_caller(const char* path) {
  const fuse_context* caller = fuse_get_context();
  return result(
      ::fchownat(behaviour.backing, backing_name(path), caller->uid, caller->gid, AT_SYMLINK_NOFOLLOW));
}

int fs_mkdir(const char* path, mode_t mode) {
  if (::mkdirat(behaviour.backing, backing_name(path), mode) != 0) return -errno;
  return owned_by_caller(path);
}

int fs_unlink(const char* path) { return result(::unlinkat(behaviour.backing, backing_name(path), 0)); }

int fs_rmdir(const char* path) {
  return result(::unlinkat(behaviour.backing, backing_name(path), AT_REMOVEDIR));
}

int fs_symlink(const char* target, const char* path) {
  if (::symlinkat(target, behaviour.backing, backing_name(path)) != 0) return -errno;
  return owned_by_caller(path);
}

int fs_rename(const char* from, const char* to, unsigned int flags) {
  return result(
      ::renameat2(behaviour.backing, backing_name(from), behaviour.backing, backing_name(to), flags));
}

int fs_chmod(const char* path, mode_t mode, fuse_file_info*) {
  return result(::fchmodat(behaviour.backing, backing_name(path), mode, 0));
}

int fs_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
  return result(::fchownat(behaviour.backing, backing_name(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int fs_truncate(const char* path, off_t size, fuse_file_info* fi) {
  if (fi != nullptr) return result(::ftruncate(static_cast<int>(fi->fh), size));
  const int fd = ::openat(behaviour.backing, backing_name(path), O_WRONLY);
  if (fd < 0) return -errno;
  const int status = result(::ftruncate(fd, size));
  ::close(fd);
  return status;
}

int opened(const char* path, int fd, fuse_file_info* fi) {
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  if (is_the_file(path) && behaviour.reads_shaped()) fi->direct_io = 1;
  return 0;
}

int fs_open(const char* path, fuse_file_info* fi) {
  if (is_the_file(path) && behaviour.open_error != 0 && (fi->flags & O_ACCMODE) != O_WRONLY)
    return -behaviour.open_error;
  return opened(path, ::openat(behaviour.backing, backing_name(path), fi->flags & ~O_CREAT), fi);
}

int fs_create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int status =
      opened(path, ::openat(behaviour.backing, backing_name(path), fi->flags | O_CREAT, mode), fi);
  if (status != 0) return status;
  return owned_by_caller(path);
}

// Another writer appends to the file, or cuts it, while it is read.
void change_the_file(off_t offset) {
  const auto at = static_cast<unsigned long>(offset);
  if (!behaviour.grow_from.empty() && at >= behaviour.grow_at && !grown.exchange(true)) {
    const int from = ::open(behaviour.grow_from.c_str(), O_RDONLY);
    const int to = ::openat(behaviour.backing, backing_name(behaviour.file.c_str()), O_WRONLY | O_APPEND);
    char block[4096];
    ssize_t n;
    while (from >= 0 && to >= 0 && (n = ::read(from, block, sizeof block)) > 0) {
      if (::write(to, block, static_cast<size_t>(n)) != n) break;
    }
    if (from >= 0) ::close(from);
    if (to >= 0) ::close(to);
  }
  if (behaviour.shrinks && at >= behaviour.shrink_at && !shrunk.exchange(true)) {
    const int fd = ::openat(behaviour.backing, backing_name(behaviour.file.c_str()), O_WRONLY);
    if (fd >= 0) {
      (void)::ftruncate(fd, static_cast<off_t>(behaviour.shrink_to));
      ::close(fd);
    }
  }
}

int fs_read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  if (is_the_file(path)) {
    if (behaviour.slow_reads != 0) {
      std::printf("slow read at %lld\n", static_cast<long long>(offset));
      std::fflush(stdout);
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(behaviour.slow_reads);
      while (std::chrono::steady_clock::now() < until) {
        if (fuse_interrupted()) return -EINTR;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (behaviour.read_error != 0 && static_cast<unsigned long>(offset) + size > behaviour.read_error_at)
      return -behaviour.read_error;
    change_the_file(offset);
    if (behaviour.short_reads != 0) size = std::min<size_t>(size, behaviour.short_reads);
  }
  return result(static_cast<int>(::pread(static_cast<int>(fi->fh), buffer, size, offset)));
}

int fs_write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  return result(static_cast<int>(::pwrite(static_cast<int>(fi->fh), buffer, size, offset)));
}

int fs_statfs(const char*, struct statvfs* status) { return result(::fstatvfs(behaviour.backing, status)); }

int fs_release(const char*, fuse_file_info* fi) { return result(::close(static_cast<int>(fi->fh))); }

int fs_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
               fuse_readdir_flags) {
  const int fd = ::openat(behaviour.backing, backing_name(path), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  DIR* directory = ::fdopendir(fd);
  if (directory == nullptr) {
    ::close(fd);
    return -ENOMEM;
  }
  while (const dirent* entry = ::readdir(directory)) {
    struct stat status {};
    status.st_ino = entry->d_ino;
    status.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  ::closedir(directory);
  return 0;
}

int fs_utimens(const char* path, const timespec times[2], fuse_file_info*) {
  return result(::utimensat(behaviour.backing, backing_name(path), times, AT_SYMLINK_NOFOLLOW));
}

// The kernel hands flock to the file system only where it has this
// operation; without it, the kernel would lock the mount's files itself.
int fs_flock(const char* path, fuse_file_info* fi, int operation) {
  const int kind = operation & (LOCK_SH | LOCK_EX | LOCK_UN);
  const int fd = static_cast<int>(fi->fh);
  if (kind != LOCK_UN) {
    if (behaviour.locks == Locks::none) return -ENOLCK;
    if (behaviour.held == path) return -EWOULDBLOCK;
    if (behaviour.locks == Locks::nfs) {
      // The lock on the server is a byte-range lock, which needs the file
      // open for the kind of access the lock protects.
      const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
      if (kind == LOCK_EX && access == O_RDONLY) return -EBADF;
      if (kind == LOCK_SH && access == O_WRONLY) return -EBADF;
    }
  }
  return result(::flock(fd, operation));
}

void* fs_init(fuse_conn_info*, fuse_config* config) {
  config->use_ino = 1;
  config->attr_timeout = 0;
  config->entry_timeout = 0;
  config->negative_timeout = 0;
  return nullptr;
}

// The backing directory and the mount point, from the command line.
std::string places[2];

int take_argument(void*, const char* argument, int key, fuse_args*) {
  if (key != FUSE_OPT_KEY_NONOPT) return 1;  // for fuse_new
  if (places[0].empty()) {
    places[0] = argument;
    return 0;
  }
  if (places[1].empty()) {
    places[1] = argument;
    return 0;
  }
  std::fprintf(stderr, "passthrough_fs: one backing directory and one mount point, not %s too\n", argument);
  return -1;
}

bool settle(const Options& options, const std::string& backing) {
  behaviour.backing = ::open(backing.c_str(), O_RDONLY | O_DIRECTORY);
  if (behaviour.backing < 0) {
    std::perror(backing.c_str());
    return false;
  }
  if (options.locks != nullptr) {
    const std::string locks = options.locks;
    if (locks == "nfs") {
      behaviour.locks = Locks::nfs;
    } else if (locks == "none") {
      behaviour.locks = Locks::none;
    } else if (locks != "local") {
      std::fprintf(stderr, "passthrough_fs: locks=%s: local, nfs or none\n", options.locks);
      return false;
    }
  }
  if (options.held != nullptr) behaviour.held = std::string("/") + options.held;
  if (options.file != nullptr) behaviour.file = std::string("/") + options.file;
  behaviour.short_reads = options.short_reads;
  for (auto [name, value] : {std::pair{options.read_error, &behaviour.read_error},
                             std::pair{options.open_error, &behaviour.open_error}}) {
    if (name == nullptr) continue;
    *value = errno_named(name);
    if (*value == 0) {
      std::fprintf(stderr, "passthrough_fs: no errno named %s\n", name);
      return false;
    }
  }
  behaviour.read_error_at = options.read_error_at;
  behaviour.grow_at = options.grow_at;
  if (options.grow_from != nullptr) behaviour.grow_from = options.grow_from;
  behaviour.shrinks = options.shrink_at != 0 || options.shrink_to != 0;
  behaviour.shrink_at = options.shrink_at;
  behaviour.shrink_to = options.shrink_to;
  behaviour.slow_reads = options.slow_reads;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fuse_args args = FUSE_ARGS_INIT(argc, argv);
  Options options;
  if (fuse_opt_parse(&args, &options, option_specs, take_argument) != 0) return 2;
  if (places[1].empty()) {
    std::fprintf(stderr, "usage: passthrough_fs BACKING MOUNTPOINT [-o OPTION,...]\n");
    return 2;
  }
  if (!settle(options, places[0])) return 2;

  fuse_operations operations{};
  operations.getattr = fs_getattr;
  operations.readlink = fs_readlink;
  operations.mkdir = fs_mkdir;
  operations.unlink = fs_unlink;
  operations.rmdir = fs_rmdir;
  operations.symlink = fs_symlink;
  operations.rename = fs_rename;
  operations.chmod = fs_chmod;
  operations.chown = fs_chown;
  operations.truncate = fs_truncate;
  operations.open = fs_open;
  operations.read = fs_read;
  operations.write = fs_write;
  operations.statfs = fs_statfs;
  operations.release = fs_release;
  operations.readdir = fs_readdir;
  operations.init = fs_init;
  operations.create = fs_create;
  operations.utimens = fs_utimens;
  operations.flock = fs_flock;

  fuse* fs = fuse_new(&args, &operations, sizeof operations, nullptr);
  if (fs == nullptr) return 1;
  int status = 1;
  if (fuse_mount(fs, places[1].c_str()) == 0) {
    if (fuse_set_signal_handlers(fuse_get_session(fs)) == 0) {
      std::printf("mounted\n");
      std::fflush(stdout);
      fuse_loop_config* loop = fuse_loop_cfg_create();
      status = fuse_loop_mt(fs, loop) == 0 ? 0 : 1;
      fuse_loop_cfg_destroy(loop);
      fuse_remove_signal_handlers(fuse_get_session(fs));
    }
    fuse_unmount(fs);
  }
  fuse_destroy(fs);
  fuse_opt_free_args(&args);
  return status;
}
