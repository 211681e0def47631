#!/usr/bin/env python3
"""Black-box tests of the built count program.

Each case runs the program in a fresh temporary directory holding the files
the case needs, then checks the exit status, standard output and standard
error, and what the run left in count.in and count.out. The same table of
cases serves the Linux build and the Windows build run under an emulator
(Wine); a case that cannot be expressed on a platform is skipped there, with
its reason printed.

  run_case.py --block-size N --list
  run_case.py --block-size N --program PATH [--platform linux|windows]
              [--emulator CMD] [--hold-command CMD] --case NAME

Exit status: 0 passed, 1 failed, 77 skipped on this platform.

--block-size N      the program's read size (CMake takes it from the
                    channel); the table lays its long lines out on it.

--emulator CMD      prefix for every run of the program, e.g.
                    /usr/lib/wine/wine64; WINEDEBUG=-all is set for it.
--hold-command CMD  a program that holds a file open with share mode 0:
                    started as `CMD NAME` in the case directory, it prints one
                    line `held` once it holds the file, and releases it and
                    exits when its standard input reaches end of file. Without
                    it, the runner holds the file itself with an exclusive
                    flock, which binds only the Linux build.

The report's addresses are resolved by scripts/explain-report, the reader
that explains a user's report, so that each build's report tests it.

Where the case directories are made is a Place (below): a fresh directory in
the system's temporary directory, or under another one; tests/filesystems
puts them on other file systems, with cases of its own.
"""

import argparse
import contextlib
import dataclasses
import errno
import fcntl
import json
import os
import pwd
import re
import resource
import selectors
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

# Wine's silent exit, and how a run that meets it is repeated: the one place
# every Windows test does it.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake"))
import wine_silent_exit  # noqa: E402

SKIPPED = 77
RUN_TIMEOUT = 20  # seconds; a hang fails the case instead of blocking ctest
# Seconds for all the runs of a case that starts many at once, with room for
# the slowest way they run, under the 32-bit Wine (itself under QEMU) on 2
# cores (its time: bench/README.md, "Test and build tools").
AT_ONCE_TIMEOUT = 90


def block_size():
    """--block-size: the program reads its input in blocks of this size. The
    table below is laid out on it, so it is taken before the other options."""
    early = argparse.ArgumentParser(add_help=False)
    early.add_argument("--block-size", type=int, required=True)
    return early.parse_known_args()[0].block_size


BLOCK = block_size()

# Every regular file a case lays out gets this old modification time, so that
# any rewrite by the program shows.
OLD_MTIME_NS = 1_000_000_000 * 10**9


# What count.in or count.out is before the run: bytes for a regular file with
# them, None for no file at all, or one of these.
@dataclass(frozen=True)
class Directory:
    pass


@dataclass(frozen=True)
class Symlink:
    target: str


# What count.out must be after the run: ABSENT, KEPT (exactly as it was
# before: type, content, size, mode and modification time), or its exact bytes.
ABSENT = "absent"
KEPT = "kept"


# Standard output must carry exactly the four-line error report with this
# error number.
@dataclass(frozen=True)
class Report:
    number: int


# The report's addresses are resolved by the report reader: the error address
# must lie in the function named `error_in`, the third line's address (where
# the census returns) in the function named `caller`, each at a line of the
# source file named (a path ending in it), not at an unknown place.
@dataclass(frozen=True)
class Addresses:
    error_in: str = "census()"
    error_file: str = "census/census.cpp"
    caller: str = "main"
    caller_file: str = "census/main.cpp"


@dataclass(frozen=True)
class Case:
    name: str
    count_in: object  # bytes, None, Directory() or Symlink(...)
    status: int  # expected exit status
    stdout: object  # exact bytes, or Report(number); unchecked where unobservable
    count_out_after: object  # ABSENT, KEPT or exact bytes
    count_out: object = None  # count.out before the run, as count_in
    args: tuple = ()
    # "null", or "open_pipe": a pipe holding data whose write end stays open,
    # so a read would either take the data or hang.
    stdin: str = "null"
    # "pipe" (captured), "file" (a regular file outside the case directory),
    # "closed", "broken_pipe" (nobody reads it) or "full_device" (/dev/full).
    stdout_to: str = "pipe"
    hold: str = None  # the file held with share mode 0 while the program runs
    # File modes set before the run; the program then runs as an unprivileged
    # user, since root is refused nothing.
    modes: tuple = ()  # of (file name, mode)
    file_size_limit: int = None  # RLIMIT_FSIZE of the program's process
    # RLIMIT_NOFILE of the program's process: how many descriptors it may
    # have open, the three standard streams included.
    open_files: int = None
    # Runs of the program started together in the one directory. Each must
    # do what the case says, or be refused with error 5 because another run
    # holds a file; at least one must do it, and the files must end as the
    # case says.
    at_once: int = 1
    linux_only: str = None  # why the case cannot be expressed under Wine
    addresses: Addresses = None
    # What count.in holds after the run: KEPT, or its exact bytes where
    # another writer changes it meanwhile (tests/filesystems).
    count_in_after: object = KEPT


def counts(name, line, result, **more):
    """A complete run: exit 0, nothing on standard output, count.out holds `result`."""
    return Case(name, count_in=line, status=0, stdout=b"", count_out_after=result, **more)


def stops(name, number, count_in, count_out_after=ABSENT, **more):
    """An error stop with `number`: its report, and the number's low 8 bits as status."""
    return Case(name, count_in=count_in, status=number % 256, stdout=Report(number),
                count_out_after=count_out_after, **more)


OLD_OUT = b"old result, kept\r\n"

# A line of 391 whole blocks of digits whose first byte in the second block
# is the only 0 and whose last byte the only 9; the line end is then the
# first byte of a new block, and what follows it would change the count.
LONG_LINE = b"5" * BLOCK + b"0" + b"5" * (BLOCK * 390 - 2) + b"9"
assert len(LONG_LINE) % BLOCK == 0

LINKS_UNDER_WINE = ("Wine opens through a Unix link with a Unix open and calls its ENOENT 2 (file not found), "
                    "where Windows, following the link, says 3 (path not found)")
NO_MODES_UNDER_WINE = "Wine run as root enforces no file modes (and refuses a prefix owned by another user)"
LIMITS_UNDER_WINE = "a descriptor limit would bind Wine's own loader and its link to the server, not count's opens"

# The names are fixed, so a missing directory (error 3) is reached through a link.
CASES = [
    # What a line counts to.
    counts("empty_file", b"", b"0"),
    counts("cr_first", b"\r\n123", b"0"),
    counts("lf_first", b"\n123", b"0"),
    counts("ctrl_z_first", b"\x1a123", b"0"),
    counts("ten_digits_crlf", b"0123456789\r\n", b"10"),
    counts("pairs", b"112233\r\n", b"3"),
    counts("five_nines", b"99999", b"1"),
    counts("ten_zeros_and_a_one", b"0" * 10 + b"1\r\n", b"2"),
    counts("second_line_ignored", b"5\r\n7", b"1"),
    counts("ctrl_z_ends_line", b"3\x1a4", b"1"),
    counts("no_line_end_at_end_of_file", b"9876543210", b"10"),
    counts("long_line_cr_at_block_start", LONG_LINE + b"\r\n1234", b"3"),
    counts("long_line_lf_at_block_start", LONG_LINE + b"\nabc", b"3"),
    counts("replaces_old_count_out", b"112233\r\n", b"3", count_out=b"an old and longer result\r\n"),

    # A byte that is not a digit: error 201, count.out never touched.
    stops("letter", 201, b"12a3\r\n"),
    stops("blank", 201, b"12 3\r\n", KEPT, count_out=OLD_OUT),
    stops("minus", 201, b"-12\r\n"),
    stops("slash_just_below_zero", 201, b"12/3\r\n", KEPT, count_out=OLD_OUT),
    stops("colon_just_above_nine", 201, b"12:3\r\n"),
    stops("tab", 201, b"1\t2\r\n", KEPT, count_out=OLD_OUT),
    stops("utf8_byte_order_mark", 201, b"\xef\xbb\xbf123\r\n"),
    stops("letter_first_in_block_2", 201, b"7" * BLOCK + b"x\r\n", KEPT, count_out=OLD_OUT),

    # Files that cannot be opened or written.
    stops("missing_count_in", 2, None),
    stops("count_in_is_a_directory", 5, Directory()),
    stops("count_in_is_a_symlink_loop", 1921, Symlink("count.in"), KEPT, count_out=OLD_OUT),
    stops("count_in_links_into_a_missing_directory", 3, Symlink("nodir/x.in"), KEPT, count_out=OLD_OUT,
          linux_only=LINKS_UNDER_WINE),
    stops("count_out_links_into_a_missing_directory", 3, b"123\r\n", KEPT, count_out=Symlink("nodir/x.out"),
          linux_only=LINKS_UNDER_WINE),
    stops("count_in_is_a_dangling_link", 2, Symlink("missing.in"), KEPT, count_out=OLD_OUT),
    stops("count_in_unreadable", 5, b"123\r\n", modes=(("count.in", 0o000),),
          linux_only=NO_MODES_UNDER_WINE),
    stops("count_out_read_only", 5, b"123\r\n", KEPT, count_out=OLD_OUT, modes=(("count.out", 0o444),),
          linux_only=NO_MODES_UNDER_WINE),
    stops("count_in_held", 5, b"123\r\n", hold="count.in"),
    stops("count_out_held", 5, b"123\r\n", KEPT, count_out=OLD_OUT, hold="count.out"),
    stops("count_out_is_a_directory", 5, b"123\r\n", KEPT, count_out=Directory()),
    stops("count_out_on_a_full_device", 101, b"123\r\n", KEPT, count_out=Symlink("/dev/full"),
          linux_only="a link to a Linux device file is a test of the Linux build"),
    stops("count_out_over_file_size_limit", 101, b"123\r\n", b"", count_out=OLD_OUT, file_size_limit=0,
          linux_only="Wine completes a short write itself, and the second write dies of SIGXFSZ"),
    # A short write: count.out keeps the byte the system took, the "1" of "10".
    stops("count_out_short_write_over_file_size_limit", 101, b"0123456789\r\n", b"1", count_out=OLD_OUT,
          file_size_limit=1,
          linux_only="Wine completes a short write itself, and the second write dies of SIGXFSZ"),
    # One file is open at a time: one descriptor beyond the standard three is
    # enough for a whole run, and without it count.in cannot be opened.
    counts("one_descriptor_free", b"112233\r\n", b"3", count_out=OLD_OUT, open_files=4,
           linux_only=LIMITS_UNDER_WINE),
    stops("no_descriptor_free", 4, b"112233\r\n", KEPT, count_out=OLD_OUT, open_files=3,
          linux_only=LIMITS_UNDER_WINE),

    # Many runs in one directory at once: the exclusive opens keep them apart.
    # A long line holds count.in for a while, so runs meet at both files.
    counts("many_runs_at_once", LONG_LINE + b"\r\n", b"3", count_out=OLD_OUT, at_once=32),

    # The standard streams and the command line.
    counts("arguments_ignored", b"112233\r\n", b"3", args=("count.in", "-h", "--help", "/?", "extra")),
    counts("standard_input_never_read", b"112233\r\n", b"3", stdin="open_pipe"),
    stops("report_to_a_file", 201, b"12a3\r\n", stdout_to="file"),
    stops("report_to_closed_output", 201, b"12a3\r\n", KEPT, count_out=OLD_OUT, stdout_to="closed",
          linux_only="under Wine a closed descriptor 1 becomes another handle, not a closed stream"),
    stops("report_to_closed_output_after_write_failed", 101, b"123\r\n", b"", count_out=OLD_OUT,
          stdout_to="closed", file_size_limit=0,
          linux_only="under Wine a closed descriptor 1 becomes another handle, not a closed stream"),
    stops("report_to_a_broken_pipe", 201, b"12a3\r\n", stdout_to="broken_pipe"),
    stops("report_to_a_full_device", 201, b"12a3\r\n", stdout_to="full_device"),

    # Where the report's addresses point.
    stops("address_of_range_failure", 201, b"12a3\r\n", addresses=Addresses()),
    stops("address_of_io_failure", 2, None, addresses=Addresses()),
]


# ------------------------------------------------------- where a case runs


@dataclass
class CaseDirectory:
    """The directory a case runs in, as a place hands it out."""
    path: str  # where the program runs and the files are held
    # Where the files are looked at before and after the run: the same
    # directory, or the one that stores what the program wrote there.
    stored: str = None
    # Called with the program's process once it has started.
    while_running: object = None
    # What the place found wrong once the case was done, filled in when the
    # place is left.
    problems: list = dataclasses.field(default_factory=list)

    def __post_init__(self):
        if self.stored is None:
            self.stored = self.path


class Place:
    """Where the case directories are made: each a fresh directory under
    `parent`, by default the system's temporary directory."""

    def __init__(self, parent=None):
        self.parent = parent

    @contextlib.contextmanager
    def directory(self, case, lay_out_files):
        """Yields the CaseDirectory of one run of `case`, with its files laid
        out by `lay_out_files(directory, names)`, which lays out those of
        count.in and count.out that `names` holds in `directory`."""
        with tempfile.TemporaryDirectory(prefix=f"count-{case.name}-", dir=self.parent) as directory:
            lay_out_files(directory, ("count.in", "count.out"))
            yield CaseDirectory(directory)


@dataclass
class Options:
    program: str
    emulator: list
    platform: str
    hold_command: list
    place: Place = dataclasses.field(default_factory=Place)


# ---------------------------------------------------------------- the files


def lay_out(path, what):
    if what is None:
        return
    if isinstance(what, Directory):
        os.mkdir(path)
    elif isinstance(what, Symlink):
        os.symlink(what.target, path)
    else:
        with open(path, "wb") as f:
            f.write(what)
        os.utime(path, ns=(OLD_MTIME_NS, OLD_MTIME_NS))


def lay_out_files(case, directory, names):
    """Lays out those of the case's files that `names` holds in `directory`,
    each with the mode the case gives it."""
    for name in names:
        lay_out(os.path.join(directory, name), case.count_in if name == "count.in" else case.count_out)
    for name, mode in case.modes:
        if name in names:
            os.chmod(os.path.join(directory, name), mode)


def snapshot(path):
    """What is at `path`, in enough detail to tell any change."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(st.st_mode):
        return ("symlink", os.readlink(path))
    if stat.S_ISDIR(st.st_mode):
        return ("directory", sorted(os.listdir(path)), st.st_mtime_ns)
    try:
        with open(path, "rb") as f:
            content = f.read()
    except PermissionError:  # a mode-000 file when the runner is not root
        content = "unreadable"
    return ("file", content, st.st_size, stat.S_IMODE(st.st_mode), st.st_mtime_ns)


def describe(snap):
    if snap is None:
        return "no file"
    if snap[0] == "file":
        content = snap[1] if len(snap[1]) <= 80 else snap[1][:80] + b"..."
        return f"file {content!r} (size {snap[2]}, mode {snap[3]:o}, mtime_ns {snap[4]})"
    return " ".join(str(part) for part in snap)


# ------------------------------------------------------------ holding a file


class FlockHolder:
    """Holds a file as another process would: an open file description of
    its own with an exclusive flock. Where the file system gives that lock
    only on a file open for writing (NFS: EBADF), it opens the file for
    writing as well, as util-linux's flock does."""

    def __init__(self, directory, name):
        path = os.path.join(directory, name)
        self.fd = os.open(path, os.O_RDONLY)
        try:
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as refused:
            os.close(self.fd)
            if refused.errno != errno.EBADF:
                raise
            self.fd = os.open(path, os.O_RDWR)
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)

    def release(self):
        os.close(self.fd)
        return []


class CommandHolder:
    """Holds a file through --hold-command: `CMD NAME` in the case directory
    says `held` once it holds it, and lets go at the end of its input."""

    def __init__(self, command, directory, name, env):
        self.process = subprocess.Popen(command + [name], cwd=directory, env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        said = read_line(self.process.stdout, RUN_TIMEOUT)
        if said.strip() != b"held":
            self.process.kill()
            out, err = self.process.communicate()
            status = self.process.returncode
            if env.get("WINEDEBUG"):
                wine_silent_exit.check("the hold command", status, said + out, err)
            raise RuntimeError(f"hold command {shlex.join(command + [name])} did not say held: "
                               f"said {said + out!r}, stderr {err!r}, status {status}")

    def release(self):
        self.process.stdin.close()
        try:
            self.process.wait(RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return ["the hold command did not exit at the end of its input"]
        err = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        if self.process.returncode != 0 or err:
            return [f"the hold command ended with status {self.process.returncode}, stderr {err!r}"]
        return []


def read_line(stream, timeout):
    """One line from a pipe, or what came before it ended or the time ran out."""
    line = b""
    with selectors.DefaultSelector() as selector:
        selector.register(stream, selectors.EVENT_READ)
        while not line.endswith(b"\n") and selector.select(timeout):
            chunk = os.read(stream.fileno(), 1)
            if not chunk:
                break
            line += chunk
    return line


# ------------------------------------------------------------ running count


@dataclass
class Run:
    status: int  # None when the run timed out
    stdout: bytes  # None where standard output cannot be observed
    stderr: bytes


UNPRIVILEGED_USER = "nobody"
UNPRIVILEGED_GROUP = "nogroup"


def unprivileged(directory, program, scratch):
    """The command prefix and program that run `program` as an unprivileged
    user, with `directory` made that user's. Root is refused nothing, so
    a file mode means something only to another user."""
    if os.geteuid() != 0:
        return [], program
    user = pwd.getpwnam(UNPRIVILEGED_USER)
    os.chown(directory, user.pw_uid, user.pw_gid)
    # The build tree may lie where that user cannot reach it (under /root).
    copy = os.path.join(scratch, os.path.basename(program))
    shutil.copy2(program, copy)
    os.chmod(scratch, 0o755)
    os.chmod(copy, 0o755)
    return ["setpriv", f"--reuid={UNPRIVILEGED_USER}", f"--regid={UNPRIVILEGED_GROUP}", "--clear-groups"], copy


def run_environment(opts):
    # Wine's own diagnostics would land on the program's standard error.
    return dict(os.environ, WINEDEBUG="-all") if opts.emulator else dict(os.environ)


def open_stdout(kind, scratch):
    """The program's standard output of this kind: what to hand to Popen, the
    file that receives it (if any), and the descriptors to close once the
    program has started."""
    if kind == "pipe":
        return subprocess.PIPE, None, []
    if kind == "file":
        path = os.path.join(scratch, "stdout")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        return fd, path, [fd]
    if kind == "closed":  # closed in the child, just before the program starts
        return subprocess.DEVNULL, None, []
    if kind == "broken_pipe":
        read_end, write_end = os.pipe()
        os.close(read_end)
        return write_end, None, [write_end]
    if kind == "full_device":
        fd = os.open("/dev/full", os.O_WRONLY)
        return fd, None, [fd]
    raise ValueError(kind)


def run_program(case, opts, directory, scratch, while_running=None):
    program = opts.program
    prefix = list(opts.emulator)
    env = run_environment(opts)
    if case.modes:
        drop, program = unprivileged(directory, program, scratch)
        prefix = drop + prefix

    child_setup = []
    if case.file_size_limit is not None:
        limit = case.file_size_limit
        child_setup.append(lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
    if case.open_files is not None:
        files = case.open_files
        child_setup.append(lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (files, files)))

    stdout, stdout_path, to_close = open_stdout(case.stdout_to, scratch)
    if case.stdout_to == "closed":
        child_setup.append(lambda: os.close(1))

    # Were the program to take its input from here, it would stop at the letter.
    pending_input = b"12a3\r\n"
    stdin_read_end = None
    if case.stdin == "open_pipe":
        stdin_read_end, stdin_write_end = os.pipe()
        os.write(stdin_write_end, pending_input)
        stdin = stdin_read_end
    else:
        stdin = subprocess.DEVNULL

    def setup_child():
        for step in child_setup:
            step()

    try:
        process = subprocess.Popen(prefix + [program, *case.args], cwd=directory, env=env, stdin=stdin,
                                   stdout=stdout, stderr=subprocess.PIPE, start_new_session=True,
                                   preexec_fn=setup_child if child_setup else None)
        for fd in to_close:
            os.close(fd)
        problems = while_running(process) if while_running else []
        try:
            out, err = process.communicate(timeout=RUN_TIMEOUT)
            status = process.returncode
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
            status = None
        if stdin_read_end is not None:
            os.set_blocking(stdin_read_end, False)
            try:
                left = os.read(stdin_read_end, 100)
            except BlockingIOError:
                left = b""
            if left != pending_input:
                problems.append(f"standard input was read: {left!r} of {pending_input!r} left in the pipe")
    finally:
        if stdin_read_end is not None:
            os.close(stdin_read_end)
            os.close(stdin_write_end)

    if stdout_path is not None:
        with open(stdout_path, "rb") as f:
            out = f.read()
    run = Run(status, out, err)
    if opts.platform == "windows":
        wine_silent_exit.check("the program", status, out, err)
    return run, problems


def run_at_once(case, opts, directory):
    """Starts case.at_once runs of the program in `directory` and lets them
    go together: each waits at a gate (a shell reading the end of a pipe)
    until all have started, so that they meet at the files instead of
    following one another. Returns their runs."""
    gate_read, gate_write = os.pipe()
    gate = ["sh", "-c", 'read -r go; exec "$@" </dev/null', "gate"]
    processes = []
    try:
        for _ in range(case.at_once):
            processes.append(subprocess.Popen(gate + list(opts.emulator) + [opts.program], cwd=directory,
                                              env=run_environment(opts), stdin=gate_read,
                                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                              start_new_session=True))
    finally:
        os.close(gate_read)
        os.close(gate_write)  # the gate opens: every shell reads the end of the pipe
    start = time.monotonic()
    deadline = start + AT_ONCE_TIMEOUT
    runs = []
    for process in processes:
        try:
            out, err = process.communicate(timeout=max(0, deadline - time.monotonic()))
            status = process.returncode
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
            status = None
        runs.append(Run(status, out, err))
    print(f"{case.name}: {len(runs)} runs ended within {time.monotonic() - start:.1f} s")
    if opts.platform == "windows":
        for number, run in enumerate(runs, 1):
            wine_silent_exit.check(f"run {number} of the program", run.status, run.stdout, run.stderr)
    return runs


# ---------------------------------------------------------------- the checks


def report_pattern(number):
    return re.compile(rb"Runtime error %d at \$([0-9A-F]{8})\r\n  \$\1\r\n  \$([0-9A-F]{8})\r\n\r\n" % number)


def check_run(case, run):
    problems = []
    if run.status is None:
        return [f"no end within {AT_ONCE_TIMEOUT if case.at_once > 1 else RUN_TIMEOUT} s: killed"]
    if run.status != case.status:
        how = f"killed by signal {-run.status}" if run.status < 0 else f"exit status {run.status}"
        problems.append(f"{how}, expected exit status {case.status}")
    if run.stdout is not None:
        if isinstance(case.stdout, Report):
            if not report_pattern(case.stdout.number).fullmatch(run.stdout):
                problems.append(f"standard output {run.stdout!r} is not the four-line report of error "
                                f"{case.stdout.number}")
        elif run.stdout != case.stdout:
            problems.append(f"standard output {run.stdout!r}, expected {case.stdout!r}")
    if run.stderr:
        problems.append(f"standard error {run.stderr!r}, expected nothing")
    return problems


def check_runs_at_once(case, runs):
    """Each run did what the case says or was refused with error 5; at least one did it."""
    refused = dataclasses.replace(case, status=5, stdout=Report(5))
    problems = []
    done = refusals = 0
    for number, run in enumerate(runs, 1):
        as_asked = check_run(case, run)
        if not as_asked:
            done += 1
        elif not check_run(refused, run):
            refusals += 1
        else:
            problems += [f"run {number}: {problem} (nor was it refused with error 5)" for problem in as_asked]
    print(f"{case.name}: {len(runs)} runs at once: {done} did what the case says, "
          f"{refusals} stopped with error 5")
    if done == 0:
        problems.append("no run did what the case says")
    return problems


def check_files(case, directory, before_in, before_out):
    problems = []
    after_in = snapshot(os.path.join(directory, "count.in"))
    if case.count_in_after == KEPT:
        if after_in != before_in:
            problems.append(f"count.in changed: was {describe(before_in)}, now {describe(after_in)}")
    elif after_in is None or after_in[:2] != ("file", case.count_in_after):
        problems.append(f"count.in is {describe(after_in)}, expected a file holding {case.count_in_after!r}")
    after_out = snapshot(os.path.join(directory, "count.out"))
    if case.count_out_after == ABSENT:
        if after_out is not None:
            problems.append(f"count.out is {describe(after_out)}, expected no file")
    elif case.count_out_after == KEPT:
        if after_out != before_out:
            problems.append(f"count.out changed: was {describe(before_out)}, now {describe(after_out)}")
    elif after_out is None or after_out[:2] != ("file", case.count_out_after):
        problems.append(f"count.out is {describe(after_out)}, expected a file holding {case.count_out_after!r}")
    # Nothing else may appear, such as a report that went to a file.
    present = set(os.listdir(directory))
    expected_names = {name for name, snap in (("count.in", before_in), ("count.out", after_out)) if snap}
    if present != expected_names:
        problems.append(f"the directory holds {sorted(present)}, expected {sorted(expected_names)}")
    return problems


REPORT_READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                             "explain-report")


def resolve(opts, report):
    """The report's two addresses as the report reader resolves them: for
    each, the function it lies in (None where it lies in none), that
    function's frame (the last one, {} where there is none) and how to say
    where it lies. Not the innermost frame: after a call that never returns,
    the return address may fall in the line of an inlined check."""
    command = [sys.executable, REPORT_READER, "--json", opts.program]
    result = subprocess.run(command, input=report, capture_output=True, timeout=RUN_TIMEOUT)
    if result.returncode not in (0, 1):
        raise RuntimeError(f"{shlex.join(command)} refused the report {report!r} with status "
                           f"{result.returncode}: {result.stderr.decode(errors='replace').strip()}")
    resolved = []
    for place in json.loads(result.stdout)["addresses"]:
        frame = place["frames"][-1] if place["frames"] else {}
        where = (f"lies in {place['function']!r} at {frame.get('file')}:{frame.get('line')}" if place["function"]
                 else f"is not resolved: {place['problem']}")
        resolved.append((place["function"], frame, where))
    return resolved


def in_place(frame, file):
    """True when the frame is at a known line of a file whose path ends in `file`."""
    path = (frame.get("file") or "").replace("\\", "/")
    return path.endswith("/" + file) and bool(frame.get("line"))


def check_addresses(case, opts, first_report, second_report):
    if first_report != second_report:
        return [f"the report differs from run to run: {first_report!r}, then {second_report!r}"]
    match = report_pattern(case.stdout.number).fullmatch(first_report)
    if not match:
        return []  # check_run has said so
    problems = []
    expected = case.addresses
    try:
        (error_function, error_frame, error_where), (caller_function, caller_frame, caller_where) = \
            resolve(opts, first_report)
    except RuntimeError as refused:
        return [str(refused)]
    if error_function != expected.error_in or not in_place(error_frame, expected.error_file):
        problems.append(f"the error address {match.group(1).decode()} {error_where}, expected it in "
                        f"{expected.error_in!r} at a line of {expected.error_file}")
    if caller_function != expected.caller or not in_place(caller_frame, expected.caller_file):
        problems.append(f"the census's return address {match.group(2).decode()} {caller_where}, expected it "
                        f"in {expected.caller!r} at a line of {expected.caller_file}")
    return problems


# ------------------------------------------------------------------ one case


def has_program_interpreter(path):
    """True for a dynamically linked ELF executable (one that names its loader)."""
    with open(path, "rb") as f:
        header = f.read(64)
        if header[:4] != b"\x7fELF":
            return False
        order = "<" if header[5] == 1 else ">"
        if header[4] == 2:  # 64-bit
            (table,) = struct.unpack_from(order + "Q", header, 32)
            entry_size, entries = struct.unpack_from(order + "HH", header, 54)
        else:
            (table,) = struct.unpack_from(order + "I", header, 28)
            entry_size, entries = struct.unpack_from(order + "HH", header, 42)
        f.seek(table)
        for _ in range(entries):
            if struct.unpack_from(order + "I", f.read(entry_size))[0] == 3:  # PT_INTERP
                return True
    return False


def skip_reason(case, opts):
    if opts.platform == "windows":
        if case.linux_only:
            return case.linux_only
        if case.hold and not opts.hold_command:
            return "holding a file from Windows needs --hold-command"
    if case.open_files is not None:
        if opts.emulator:
            return "a descriptor limit would bind the emulator too, which opens files of its own"
        if case.open_files <= 3 and has_program_interpreter(opts.program):
            return "with no descriptor free, the dynamic loader cannot open the program's libraries"
    return None


def attempt(case, opts):
    """Runs the case once in fresh directories; returns the run and its problems."""
    with opts.place.directory(case, lambda directory, names: lay_out_files(case, directory, names)) as where, \
            tempfile.TemporaryDirectory(prefix="count-scratch-") as scratch:
        directory, stored = where.path, where.stored
        before_in = snapshot(os.path.join(stored, "count.in"))
        before_out = snapshot(os.path.join(stored, "count.out"))

        holder = None
        if case.hold:
            holder = (CommandHolder(opts.hold_command, directory, case.hold, run_environment(opts))
                      if opts.hold_command else FlockHolder(directory, case.hold))
        try:
            if case.at_once > 1:
                run, problems = None, check_runs_at_once(case, run_at_once(case, opts, directory))
            else:
                run, problems = run_program(case, opts, directory, scratch, where.while_running)
                problems += check_run(case, run)
        finally:
            held_problems = holder.release() if holder else []
        problems += held_problems
        problems += check_files(case, stored, before_in, before_out)
        for name, _ in case.modes:  # so that the directory can be removed by anyone
            os.chmod(os.path.join(stored, name), 0o600)
    problems += where.problems

    if case.addresses and not problems:
        second = dataclasses.replace(case, addresses=None)
        second_run, second_problems = attempt(second, opts)
        problems += second_problems or check_addresses(case, opts, run.stdout, second_run.stdout)
    return run, problems


def run_case(case, opts):
    reason = skip_reason(case, opts)
    if reason:
        print(f"{case.name}: skipped on {opts.platform}: {reason}")
        return SKIPPED
    try:
        _, problems = wine_silent_exit.once_more(lambda: attempt(case, opts),
                                                 say=lambda text: print(f"{case.name}: {text}, the whole case"))
    except wine_silent_exit.SilentExit as again:
        problems = [f"{again} ended with exit status 1 and no output at all, again"]
    if problems:
        print(f"{case.name}: FAILED")
        for problem in problems:
            print(f"  {problem}")
        return 1
    print(f"{case.name}: passed")
    return 0


def parse_options(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", help="the built count or count.exe")
    parser.add_argument("--emulator", default="", help="command prefix for each run, e.g. Wine's loader")
    parser.add_argument("--platform", choices=("linux", "windows"), default="linux")
    parser.add_argument("--hold-command", default="", help="holds a file with share mode 0 (see above)")
    parser.add_argument("--block-size", type=int, required=True, help="the program's read size")
    parser.add_argument("--list", action="store_true", help="print the case names")
    parser.add_argument("--case", help="run the case of this name")
    args = parser.parse_args(argv)
    if not args.list and not (args.case and args.program):
        parser.error("give --list, or --program and --case")
    return args


def main(argv):
    args = parse_options(argv)
    if args.list:
        for case in CASES:
            print(case.name)
        return 0
    by_name = {case.name: case for case in CASES}
    if args.case not in by_name:
        print(f"no case named {args.case!r}", file=sys.stderr)
        return 2
    opts = Options(program=os.path.abspath(args.program), emulator=shlex.split(args.emulator),
                   platform=args.platform, hold_command=shlex.split(args.hold_command))
    return run_case(by_name[args.case], opts)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
