// Makes the kernel refuse this process's flock calls, as file systems that
// lock otherwise than a local disk refuse them: Linux's NFS client refuses an
// exclusive lock on a file open for reading with EBADF, a file system
// without locks refuses every one with ENOLCK. A seccomp filter, kept by
// every child and across exec, so that a whole run of the program meets it.
#pragma once

enum class RefusedFlocks {
  exclusive,  // LOCK_EX only: NFS's rule for a file open for reading
  every,      // LOCK_EX and LOCK_SH: no lock at all
};

// Installs the filter; false (with errno set) if the kernel refused it.
// Unlocking is never refused.
bool refuse_flocks(RefusedFlocks which, int err);
