#!/usr/bin/env python3
"""What scripts/rebuild-release refuses to rebuild, and how it tells the
tools that differ from a release's BUILDINFO, each case from a small
release folder of its own. No case gets as far as building: the one whose
tools differ stops there (--stop-if-tools-differ). That a rebuild of a
real set matches it byte for byte takes the whole build, twice the length
of the test trees' own: run it by hand (doc/DEVELOPING.md, Releases).

  check_rebuild.py SOURCE   (the top of a clone of count)

Exit status 0 when every case holds, 1 otherwise, 77 when SOURCE is not
a git clone (a rebuild starts from a commit of one).
"""

import hashlib
import os
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass

SKIPPED = 77
TIMEOUT = 120  # seconds: a run that goes on to build would take far longer


def installed_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True, text=True,
                          check=True).stdout


def buildinfo(commit, tools, more=""):
    lines = ["Format: 1.0", "Source: count", "Version: 1.0.0", f"Commit: {commit}", "Source-Date-Epoch: 1",
             "Build-Origin: Debian", "Debian-Release: 0.0 (none)", "Build-Architecture: amd64"]
    lines += [line for line in more.splitlines() if line]
    lines.append("Installed-Build-Depends:")
    lines += [f" {name} (= {version})," for name, version in tools]
    return ("\n".join(lines).rstrip(",") + "\n").encode()


@dataclass
class Case:
    name: str
    files: dict  # file name: bytes, in the release folder
    status: int
    says: tuple  # lines or parts of lines the output must hold
    never_says: tuple = ()
    sums_name_buildinfo: bool = True  # SHA256SUMS lists BUILDINFO as it is


def cases(head):
    dpkg = installed_version("dpkg")
    same = ("dpkg", dpkg)  # installed in the version recorded: not listed
    other = ("tar", "0.0-not-this-one")  # installed in another version
    missing = ("count-no-such-package", "1.0")
    return [
        Case("no_buildinfo", {}, 2, ("holds no BUILDINFO",)),
        Case("buildinfo_not_the_sets", {"BUILDINFO": buildinfo(head, [same])}, 2,
             ("is not the one its SHA256SUMS names",), sums_name_buildinfo=False),
        Case("commit_not_in_the_clone", {"BUILDINFO": buildinfo("0" * 40, [same])}, 2,
             ("is not in this clone",)),
        Case("built_with_changes_never_committed",
             {"BUILDINFO": buildinfo(head, [same], "Commit-Modified: yes")}, 2, ("changes never committed",)),
        Case("tools_differ", {"BUILDINFO": buildinfo(head, [same, other, missing])}, 3,
             ("Debian 0.0 (none) in BUILDINFO", "2 of the 3 tools of BUILDINFO differ here",
              f"  tar: 0.0-not-this-one in BUILDINFO, {installed_version('tar')} here",
              "  count-no-such-package: 1.0 in BUILDINFO, not installed here", "stopped"),
             never_says=("  dpkg:", "building the set")),
    ]


def run_case(case, source):
    with tempfile.TemporaryDirectory(prefix=f"count-rebuild-{case.name}-") as work:
        release = os.path.join(work, "release")
        os.mkdir(release)
        for name, data in case.files.items():
            with open(os.path.join(release, name), "wb") as f:
                f.write(data)
        if "BUILDINFO" in case.files:
            digest = hashlib.sha256(case.files["BUILDINFO"]).hexdigest()
            if not case.sums_name_buildinfo:
                digest = hashlib.sha256(b"another BUILDINFO").hexdigest()
            with open(os.path.join(release, "SHA256SUMS"), "w") as f:
                f.write(f"{digest}  BUILDINFO\n")
        command = ["bash", os.path.join(source, "scripts", "rebuild-release"), "--stop-if-tools-differ", release,
                   os.path.join(work, "out")]
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   start_new_session=True)
        try:
            output, _ = process.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            output, _ = process.communicate()
            return [f"no end within {TIMEOUT} s:\n{output}"]
    problems = []
    if process.returncode != case.status:
        problems.append(f"exit status {process.returncode}, expected {case.status}")
    problems += [f"the output does not say {part!r}" for part in case.says if part not in output]
    problems += [f"the output says {part!r}" for part in case.never_says if part in output]
    if problems:
        problems.append("its output:\n" + output)
    return problems


def main(argv):
    source = os.path.abspath(argv[0])
    found = subprocess.run(["git", "-C", source, "rev-parse", "HEAD"], capture_output=True, text=True)
    if found.returncode != 0:
        print(f"skipped: {source} is not a git clone: {found.stderr.strip()}")
        return SKIPPED
    head = found.stdout.strip()
    failed = 0
    for case in cases(head):
        problems = run_case(case, source)
        print(f"{case.name}: {'FAILED' if problems else 'passed'}")
        for problem in problems:
            print("  " + problem)
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
