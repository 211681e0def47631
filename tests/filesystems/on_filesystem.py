#!/usr/bin/env python3
"""The black-box cases on the file systems users run count on, mounted for
the test through the kernel: tmpfs, overlayfs (a container's root) and a
FUSE file system of our own (passthrough_fs.cpp) that behaves as NFS and
other file systems do where a local disk never would.

  on_filesystem.py --block-size N --list
  on_filesystem.py --block-size N --program PATH --passthrough-fs PATH --case FILESYSTEM.NAME
  on_filesystem.py --block-size N --probe

The cases are run_case.py's table, run with its checks, on each file system
below, and the cases only the FUSE file system can show (FUSE_CASES), each
on a mount of its own with the options it names. Exit status as
run_case.py's: 0 passed, 1 failed, 77 skipped.

Every mount is made in a mount namespace of the test's own (unshare(2)),
inside a tmpfs mounted there for the test: whatever becomes of the test, no
mount outlives it, since a namespace's mounts go when its last process does,
and the FUSE daemon, the test's child, is killed if the test ends first
(PR_SET_PDEATHSIG). A test that ends normally, passed or failed, unmounts
each file system itself. Needs root (CAP_SYS_ADMIN) and /dev/fuse;
--probe says whether this machine gives them.
"""

import argparse
import contextlib
import ctypes
import ctypes.util
import dataclasses
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import run_case  # noqa: E402
from run_case import BLOCK, KEPT, LONG_LINE, OLD_OUT, counts, stops  # noqa: E402

# How long a mount may take to appear, or a daemon to end once unmounted.
MOUNT_TIMEOUT = 20

# ------------------------------------------------------------- the kernel

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
CLONE_NEWNS = 0x00020000
MS_RDONLY = 1
MS_REMOUNT = 32
MS_BIND = 4096
MS_REC = 16384
MS_PRIVATE = 1 << 18
MNT_DETACH = 2
PR_SET_PDEATHSIG = 1


def _checked(status, what):
    if status != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"{what}: {os.strerror(err)}")


def private_mount_namespace():
    """Moves this process into a mount namespace of its own, from which no
    mount propagates back."""
    _checked(_libc.unshare(CLONE_NEWNS), "unshare(CLONE_NEWNS)")
    _checked(_libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None), "making / private")


def mount(source, target, fstype, flags=0, data=None):
    _checked(_libc.mount(source.encode(), target.encode(), fstype.encode() if fstype else None, flags,
                         data.encode() if data else None), f"mounting {fstype or source} on {target}")


def unmount(target):
    _checked(_libc.umount2(target.encode(), 0), f"unmounting {target}")


def mounted_at(target):
    """The file system type mounted at `target`, or None."""
    with open("/proc/self/mountinfo") as table:
        for line in table:
            fields = line.split()
            # ID PARENT MAJ:MIN ROOT MOUNT_POINT OPTIONS [TAGS...] - TYPE SOURCE ...
            if fields[4] == target:
                return fields[fields.index("-") + 1]
    return None


def die_with_parent():
    """In a child, before exec: killed when the process that started it ends."""
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() == 1:  # the parent ended before the line above
        os._exit(1)


# ------------------------------------------------------------- the places


def tree(directory):
    """Everything under `directory`, in enough detail to tell any change."""
    found = {}
    for parent, names, files in os.walk(directory):
        for name in names + files:
            path = os.path.join(parent, name)
            st = os.lstat(path)
            found[os.path.relpath(path, directory)] = (run_case.snapshot(path), st.st_uid, st.st_gid)
    return found


class Tmpfs(run_case.Place):
    """Each case directory on the tmpfs the test mounted (the base)."""

    def __init__(self, base):
        super().__init__(parent=base)


class Overlay(run_case.Place):
    """Each case directory an overlayfs of its own, as a container's root:
    the files `in_lower` names in the read-only lower layer, the others
    (count.out, if the case has one) in the upper one, where every change
    lands. The lower layer, mounted read-only as well, must come out of
    every run exactly as it went in."""

    def __init__(self, base, in_lower):
        self.base = base
        self.in_lower = in_lower

    @contextlib.contextmanager
    def directory(self, case, lay_out_files):
        top = tempfile.mkdtemp(prefix=f"overlay-{case.name}-", dir=self.base)
        lower, upper, work, merged = (os.path.join(top, name) for name in ("lower", "upper", "work", "merged"))
        for layer in (lower, upper, work, merged):
            os.mkdir(layer)
        lay_out_files(lower, self.in_lower)
        lay_out_files(upper, tuple(name for name in ("count.in", "count.out") if name not in self.in_lower))
        lower_before = tree(lower)
        mount(lower, lower, None, MS_BIND)
        mount(lower, lower, None, MS_REMOUNT | MS_BIND | MS_RDONLY)
        where = run_case.CaseDirectory(merged)
        try:
            mount("overlay", merged, "overlay", 0, f"lowerdir={lower},upperdir={upper},workdir={work}")
            try:
                yield where
            finally:
                unmount(merged)
        finally:
            unmount(lower)
        lower_after = tree(lower)
        if lower_after != lower_before:
            where.problems.append(f"the lower layer changed: was {lower_before}, now {lower_after}")


class Fuse(run_case.Place):
    """Each case directory a mount of passthrough_fs of its own, over a
    backing directory, with the options of the case (passthrough_fs.cpp
    says what each does). The case's files are laid out through the mount;
    they are looked at in the backing directory, since the mount may make
    their reads fail. `stop_during_slow_read`: the program is stopped
    (SIGSTOP, as by Ctrl-Z) while the daemon holds back a read, and let go
    on (SIGCONT) once it has stopped."""

    def __init__(self, base, daemon, options, grows_by=None, stop_during_slow_read=False):
        self.base = base
        self.daemon = daemon
        self.options = options
        self.grows_by = grows_by
        self.stop_during_slow_read = stop_during_slow_read

    @contextlib.contextmanager
    def directory(self, case, lay_out_files):
        top = tempfile.mkdtemp(prefix=f"fuse-{case.name}-", dir=self.base)
        backing, mount_point = os.path.join(top, "backing"), os.path.join(top, "mount")
        os.mkdir(backing)
        os.mkdir(mount_point)
        options = ["allow_other", "default_permissions", "fsname=count_test_fs"]
        if self.options:
            options.append(self.options)
        if self.grows_by is not None:
            more = os.path.join(top, "more")
            with open(more, "wb") as f:
                f.write(self.grows_by)
            options.append(f"grow_from={more}")
        daemon = subprocess.Popen([self.daemon, backing, mount_point, "-o", ",".join(options)],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  preexec_fn=die_with_parent)
        where = run_case.CaseDirectory(mount_point, stored=backing)
        try:
            said = run_case.read_line(daemon.stdout, MOUNT_TIMEOUT)
            if said != b"mounted\n" or mounted_at(mount_point) != "fuse":
                daemon.kill()
                _, err = daemon.communicate()
                raise RuntimeError(f"passthrough_fs did not mount: said {said!r}, stderr {err!r}, "
                                   f"status {daemon.returncode}")
            if self.stop_during_slow_read:
                where.while_running = lambda process: self.stop_and_go_on(daemon, process)
            lay_out_files(mount_point, ("count.in", "count.out"))
            yield where
        finally:
            where.problems += self.unmount(daemon, mount_point)

    @staticmethod
    def unmount(daemon, mount_point):
        problems = []
        if daemon.poll() is None:
            done = subprocess.run(["fusermount3", "-u", mount_point], capture_output=True)
            if done.returncode != 0:
                problems.append(f"fusermount3 -u failed: {done.stderr!r}; detached instead")
                _libc.umount2(mount_point.encode(), MNT_DETACH)
        try:
            _, err = daemon.communicate(timeout=MOUNT_TIMEOUT)
        except subprocess.TimeoutExpired:
            daemon.kill()
            _, err = daemon.communicate()
            problems.append("passthrough_fs did not end once unmounted: killed")
        if daemon.returncode != 0 or err:
            problems.append(f"passthrough_fs ended with status {daemon.returncode}, stderr {err!r}")
        if mounted_at(mount_point):
            problems.append(f"{mount_point} is still mounted")
        return problems

    @staticmethod
    def stop_and_go_on(daemon, process):
        said = run_case.read_line(daemon.stdout, run_case.RUN_TIMEOUT)
        if not said.startswith(b"slow read at "):
            return [f"passthrough_fs said {said!r}, not that a read was held back"]
        os.kill(process.pid, signal.SIGSTOP)
        deadline = time.monotonic() + run_case.RUN_TIMEOUT
        while not stopped(process.pid):
            if time.monotonic() > deadline:
                return ["the program did not stop"]
            time.sleep(0.01)
        os.kill(process.pid, signal.SIGCONT)
        return []


def stopped(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


# -------------------------------------------------------------- the cases

# Each file system that runs run_case.py's whole table, by name: a function
# of the base and the daemon that gives its place.
FILESYSTEMS = {
    "tmpfs": lambda base, daemon: Tmpfs(base),
    # count.in in the image, count.out made in the container.
    "overlay": lambda base, daemon: Overlay(base, in_lower=("count.in",)),
    # Both in the image: count.out is copied up when it is opened to be
    # emptied, and a lock taken before the copy-up still holds it.
    "overlay_lower": lambda base, daemon: Overlay(base, in_lower=("count.in", "count.out")),
    # NFS's locks: an exclusive lock only on a file open for writing.
    "fuse_nfs": lambda base, daemon: Fuse(base, daemon, "locks=nfs"),
}


def copy_up_past_the_limit(case):
    """The case where count.out lies in the lower layer and the file-size
    limit is below its size: the open that would empty it copies it up
    first, a write, which the limit refuses (EFBIG, the Win32 code 223), so
    count.out is never emptied."""
    return dataclasses.replace(case, status=223, stdout=run_case.Report(223), count_out_after=KEPT)


# Where a file system's outcome differs from the table's, by test name.
DIFFERENT_OUTCOMES = {
    f"overlay_lower.{case.name}": copy_up_past_the_limit(case)
    for case in run_case.CASES
    if case.file_size_limit is not None and isinstance(case.count_out, bytes)
    and case.file_size_limit < len(case.count_out)
}


@dataclass(frozen=True)
class FuseCase:
    options: str  # passthrough_fs's options (its head says what each does)
    case: run_case.Case
    grows_by: bytes = None  # what the other writer appends (grow_at=N)
    stop_during_slow_read: bool = False


LINE = b"112233\r\n"
BLOCKS_OF_ONES = b"1" * (BLOCK * 4) + b"\r\n"  # read in five blocks, the line end in the last

# What only a FUSE file system can show, each case with the outcome a user
# expects of it.
FUSE_CASES = [
    # Locks. Another client's lock refuses the run as a local one does; a
    # file system without locks is used without them.
    FuseCase("locks=none", counts("no_locks_at_all", LINE, b"3", count_out=OLD_OUT)),
    FuseCase("held=count.in", stops("count_in_held_by_another_client", 5, LINE, KEPT, count_out=OLD_OUT)),
    FuseCase("held=count.out", stops("count_out_held_by_another_client", 5, LINE, KEPT, count_out=OLD_OUT)),
    FuseCase("locks=nfs,held=count.in",
             stops("count_in_held_by_another_nfs_client", 5, LINE, KEPT, count_out=OLD_OUT)),
    FuseCase("locks=nfs,held=count.out",
             stops("count_out_held_by_another_nfs_client", 5, LINE, KEPT, count_out=OLD_OUT)),

    # Reads that come up short are not the end of the line.
    FuseCase("short_reads=100", counts("short_reads", LONG_LINE + b"\r\n1234", b"3")),
    FuseCase("short_reads=1", counts("reads_of_one_byte", b"0123456789\r\n5", b"10")),
    FuseCase("short_reads=100", stops("short_reads_then_a_letter", 201, b"1" * 150 + b"x\r\n", KEPT,
                                      count_out=OLD_OUT)),

    # A read that fails stops the run, at whatever offset: a general
    # failure, count.out as it was. One past the line end is never met.
    FuseCase(f"read_error=EIO,read_error_at={BLOCK * 3}",
             stops("input_output_error_in_block_4", 162, BLOCKS_OF_ONES, KEPT, count_out=OLD_OUT)),
    FuseCase("read_error=EIO,read_error_at=0", stops("input_output_error_at_once", 162, LINE)),
    FuseCase(f"read_error=EIO,read_error_at={BLOCK}",
             counts("input_output_error_past_the_line", b"12\r\n" + b"3" * (BLOCK * 2), b"2", count_out=OLD_OUT)),
    FuseCase(f"read_error=ESTALE,read_error_at={BLOCK}",
             stops("stale_file_in_block_2", 162, BLOCKS_OF_ONES, KEPT, count_out=OLD_OUT)),
    FuseCase("open_error=ESTALE", stops("stale_file_at_open", 162, LINE, KEPT, count_out=OLD_OUT)),

    # A file another writer changes while it is read: read to the end it
    # reaches, or the end it is cut to.
    FuseCase(f"grow_at={BLOCK}",
             counts("grows_while_read", b"1" * BLOCK, b"2", count_in_after=b"1" * BLOCK + b"2" * 10 + b"\r\n3"),
             grows_by=b"2" * 10 + b"\r\n3"),
    FuseCase(f"shrink_at={BLOCK},shrink_to={BLOCK + 44}",
             counts("shrinks_while_read", b"1" * BLOCK + b"2" * 44 + b"3" * (BLOCK - 44) + b"\r\n", b"2",
                    count_in_after=b"1" * BLOCK + b"2" * 44)),
    FuseCase(f"shrink_at={BLOCK},shrink_to=100",
             counts("shrinks_below_what_was_read", b"1" * BLOCK + b"2" * BLOCK + b"\r\n", b"1",
                    count_in_after=b"1" * 100)),

    # A read slow to come is waited for, also when the run is stopped and
    # continued meanwhile (Ctrl-Z, then fg), which makes it fail with EINTR.
    FuseCase("slow_reads=300", counts("slow_read", LINE, b"3", count_out=OLD_OUT)),
    FuseCase("slow_reads=1000", counts("stopped_and_continued_during_a_slow_read", LINE, b"3"),
             stop_during_slow_read=True),
]


def all_cases():
    """Every test name, FILESYSTEM.CASE, with what runs it: a place maker and the case."""
    named = {}
    for filesystem, place in FILESYSTEMS.items():
        for case in run_case.CASES:
            name = f"{filesystem}.{case.name}"
            named[name] = (place, DIFFERENT_OUTCOMES.get(name, case))
    for fuse_case in FUSE_CASES:
        def place(base, daemon, c=fuse_case):
            return Fuse(base, daemon, c.options, c.grows_by, c.stop_during_slow_read)
        named[f"fuse.{fuse_case.case.name}"] = (place, fuse_case.case)
    return named


# -------------------------------------------------------------- the runs


# Where each test mounts its tmpfs, in its own namespace: one empty
# directory that every test shares and none removes, so that a test killed
# before it could clean up leaves nothing behind. In the system's temporary
# directory, which every user can search: some cases run the program as
# another user.
BASE = os.path.join(tempfile.gettempdir(), "count-filesystems")


@contextlib.contextmanager
def base_tmpfs():
    """A tmpfs of the test's own, in its own mount namespace, that every
    layer, backing directory and mount point of the test lies in."""
    private_mount_namespace()
    os.makedirs(BASE, mode=0o755, exist_ok=True)
    found = os.lstat(BASE)
    if not stat.S_ISDIR(found.st_mode) or found.st_uid != os.geteuid():
        raise RuntimeError(f"{BASE} is not a directory of this user's")
    os.utime(BASE)  # in use: no cleaner of old files takes it away meanwhile
    mount("count-filesystems", BASE, "tmpfs", 0, "mode=755")
    try:
        yield BASE
    finally:
        unmount(BASE)


def probe():
    """Says what this machine lacks for these tests, if anything; 0 if nothing."""
    lacks = []
    try:
        with open("/dev/fuse", "r+b", buffering=0):
            pass
    except OSError as refused:
        lacks.append(f"/dev/fuse cannot be opened: {refused}")
    try:
        with base_tmpfs() as base:
            layers = [os.path.join(base, name) for name in ("lower", "upper", "work", "merged")]
            for layer in layers:
                os.mkdir(layer)
            mount("overlay", layers[3], "overlay", 0,
                  "lowerdir={},upperdir={},workdir={}".format(*layers[:3]))
            unmount(layers[3])
    except OSError as refused:
        lacks.append(f"no mounts of the test's own: {refused} (the tests mount as root, in a mount namespace "
                     "of their own)")
    for problem in lacks:
        print(problem)
    return 1 if lacks else 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--block-size", type=int, required=True, help="the program's read size")
    parser.add_argument("--program", help="the built count")
    parser.add_argument("--passthrough-fs", help="the built passthrough_fs")
    parser.add_argument("--list", action="store_true", help="print the test names")
    parser.add_argument("--probe", action="store_true", help="say whether this machine can run the tests")
    parser.add_argument("--case", help="run the case of this name, FILESYSTEM.CASE")
    args = parser.parse_args(argv)
    named = all_cases()
    if args.list:
        print("\n".join(named))
        return 0
    if args.probe:
        return probe()
    if not (args.case and args.program and args.passthrough_fs):
        parser.error("give --list, --probe, or --program, --passthrough-fs and --case")
    if args.case not in named:
        print(f"no case named {args.case!r}", file=sys.stderr)
        return 2
    place, case = named[args.case]
    with base_tmpfs() as base:
        opts = run_case.Options(program=os.path.abspath(args.program), emulator=[], platform="linux",
                                hold_command=[], place=place(base, os.path.abspath(args.passthrough_fs)))
        return run_case.run_case(case, opts)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
