#!/usr/bin/env python3
"""Runs the commands that README.md and doc/DEVELOPING.md show, as a reader
would type them, and compares what they print with what the document says.

  doc_commands.py --source TOP --list
  doc_commands.py --source TOP --tree BUILD --work DIR --run NAME
  doc_commands.py --source TOP --not-run-list

A document's commands are its fenced blocks marked `sh` or `console`:
- an `sh` block is a script: its lines run in one bash, each must succeed;
- a `console` block is a session: each `$ ` line is a command (a following
  `> ` line continues it), the lines after it up to the next command are
  what it must print (standard output and error together, line ends CR LF
  or LF). In those, a line `...` stands for any number of lines, and `...`
  inside a line for any text. Each command must exit 0: where a document
  shows a failing run, it says so with `|| echo ...` or `; echo $?`.
A block's name is the document's and the nearest heading's
(README.building_it_yourself), with .2, .3 for the blocks after the first under
one heading. --list prints each name with its label: quick for the blocks
that build nothing, slow for the rest.

Each block runs in a fresh copy of the tree (the files git knows or would
add, as they are now: a document not yet committed is checked as it
reads), made in DIR/tree, which is emptied first: always the same folder,
so that the compiler cache finds what the block's last run compiled. It
runs as from the top of a clone, where a count.in holds a line of digits,
as the folder a user runs count in would. Around it:
- HOME is a folder of its own, and DESTDIR too (DIR/destination), so that
  an install lands there and not in the machine's /usr/local; DIR stays
  after the run, and scripts/check-shipped compares the count that
  README.building_it_yourself installed there with the release set's;
- `count` on PATH is the program of the build tree under test (BUILD), as
  for a user who installed it;
- a block in RUN_IN_RELEASE_SET runs in a download folder that holds what
  the release set holds for this machine, made by BUILD's cpack, with a
  SHA256SUMS of it.

A line listed in NOT_RUN is not run, and the test says why; the rest of
its block is. --not-run-list fails if an entry no longer matches a line of
either document, so that the list stays the few that cannot run here.

Exit status: 0 passed, 1 failed, 2 wrong use, 77 every line of the block
is one that cannot run here.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

DOCUMENTS = ["README.md", "doc/DEVELOPING.md"]
SKIPPED = 77
TIMEOUT = 1500  # seconds for one block; the slowest builds the release set

# Lines that cannot run here, each with its reason.
NOT_RUN = {
    "bash scripts/test": "it runs every test of the project, this one among them (it is what CI runs)",
    "cmake --preset linux && cmake --build --preset linux -j2 && ctest --preset linux -L quick -j2": (
        "it builds and tests the very tree this test belongs to: scripts/run-preset linux, which scripts/test "
        "runs in a fresh clone, runs these commands, with every test rather than the quick ones"),
    "bash scripts/release": (
        "scripts/test runs it twice, in two fresh clones, and compares the sets (scripts/check-release), "
        "then checks the set (scripts/check-shipped, scripts/check-deb)"),
    "sudo apt install ./count_1.0.0_amd64.deb": (
        "it installs into this machine's /usr; scripts/check-deb installs the set's package, runs its count "
        "and removes it again"),
    "sudo apt remove count": "it removes what the line above would have installed",
}

# Blocks that run in a download folder.
RUN_IN_RELEASE_SET = {"README.linux", "README.checking_a_download"}

# Blocks that build nothing and take a second or so: the quick loop's.
QUICK = {"README.what_it_does", "README.exit_status_and_error_numbers", "DEVELOPING.how_strong_the_tests_are"}

COMMAND_INFO = {"sh", "console"}


class Block:
    def __init__(self, document, heading, info, lines, line_number):
        self.document = document
        self.heading = heading
        self.info = info
        self.lines = lines
        self.line_number = line_number
        self.name = ""


def slug(heading):
    return re.sub(r"[^a-z0-9]+", "_", heading.lower()).strip("_")


def blocks_of(top):
    """Every command block of the documents, named."""
    blocks = []
    for document in DOCUMENTS:
        stem = os.path.splitext(os.path.basename(document))[0]
        heading = "top"
        fence = None
        with open(os.path.join(top, document), encoding="utf-8") as f:
            text = f.read().split("\n")
        for number, line in enumerate(text, 1):
            if fence is None:
                opening = re.match(r"^(```+)\s*(\S*)\s*$", line)
                if opening:
                    fence = (opening.group(1), opening.group(2), number, [])
                elif line.startswith("#"):
                    heading = line.lstrip("#").strip()
            elif line.startswith(fence[0]) and line.strip() == fence[0]:
                marks, info, start, lines = fence
                if info in COMMAND_INFO:
                    blocks.append(Block(stem, heading, info, lines, start))
                fence = None
            else:
                fence[3].append(line)
    seen = {}
    for block in blocks:
        base = f"{block.document}.{slug(block.heading)}"
        seen[base] = seen.get(base, 0) + 1
        block.name = base if seen[base] == 1 else f"{base}.{seen[base]}"
    return blocks


def command_text(line):
    """A line as NOT_RUN names it: without its comment and outer blanks."""
    return re.sub(r"\s+#.*$", "", line).strip()


# --------------------------------------------------------------- the copy


def copy_tree(top, destination):
    """The files of the tree as they are now, without build trees."""
    # (A copy made by scripts/mutants or by another block lies inside the
    # clone's build folder, where git would answer for the clone.)
    toplevel = subprocess.run(["git", "-C", top, "rev-parse", "--show-toplevel"], capture_output=True, text=True)
    listed = subprocess.run(["git", "-C", top, "ls-files", "-co", "--exclude-standard", "-z"],
                            capture_output=True)
    if toplevel.returncode == 0 and os.path.samefile(toplevel.stdout.strip(), top) and listed.returncode == 0:
        names = [name for name in listed.stdout.decode().split("\0") if name]
    else:  # not a clone (a copy of one): everything but the build trees
        names = []
        for folder, dirs, files in os.walk(top):
            dirs[:] = [d for d in dirs if not (folder == top and d in ("build", ".git"))]
            names += [os.path.relpath(os.path.join(folder, f), top) for f in files]
    for name in names:
        source = os.path.join(top, name)
        if not os.path.lexists(source):
            continue  # deleted, not yet committed
        target = os.path.join(destination, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target, follow_symlinks=False)


# --------------------------------------------------------------- sessions


def parse_console(lines):
    """[(command, [expected lines])] of a console block."""
    steps = []
    for line in lines:
        if line.startswith("$ "):
            steps.append([line[2:], []])
        elif line.startswith("> ") and steps and not steps[-1][1]:
            steps[-1][0] += "\n" + line[2:]
        elif steps:
            steps[-1][1].append(line)
        elif line.strip():
            raise ValueError(f"output before the first command: {line!r}")
    return [(command, expected) for command, expected in steps]


def matches(expected, actual):
    """Whether the lines printed match the lines shown, with ... as above."""
    def line_matches(pattern, line):
        if "..." not in pattern:
            return pattern == line
        return re.fullmatch(".*".join(re.escape(part) for part in pattern.split("...")), line) is not None

    def match_from(i, j):
        if i == len(expected):
            return j == len(actual)
        if expected[i] == "...":
            return any(match_from(i + 1, k) for k in range(j, len(actual) + 1))
        return j < len(actual) and line_matches(expected[i], actual[j]) and match_from(i + 1, j + 1)

    return match_from(0, 0)


def printed_lines(text):
    """What a command printed, as lines: CR LF as LF, and one final line end
    of its own not counted as an empty line."""
    text = text.replace("\r\n", "\n")
    if text.endswith("\n"):
        text = text[:-1]
    return text.split("\n") if text else []


MARK = "@@doc-command-{}@@"


def run_console(block, directory, environment):
    steps = parse_console(block.lines)
    script = ["exec 2>&1"]
    for index, (command, _) in enumerate(steps):
        script.append(f"printf '\\n{MARK.format(index)}\\n'")
        script.append(command)
        script.append(f"status=$?; [ $status -eq 0 ] || {{ printf '\\n@@failed %d@@\\n' $status; exit 1; }}")
    script.append(f"printf '\\n{MARK.format(len(steps))}\\n'")
    done = subprocess.run(["bash", "-c", "\n".join(script)], cwd=directory, env=environment,
                          capture_output=True, timeout=TIMEOUT)
    output = done.stdout.decode(errors="replace")
    problems = []
    for index, (command, expected) in enumerate(steps):
        start = output.find("\n" + MARK.format(index) + "\n")
        end = output.find("\n" + MARK.format(index + 1) + "\n")
        if start < 0:
            problems.append(f"$ {command}\n  never ran")
            break
        start += len(MARK.format(index)) + 2
        failed = re.search(r"\n@@failed (\d+)@@\n", output[start:])
        # (The line end before the next mark is the harness's own.)
        chunk = output[start:end if end >= 0 else (start + failed.start() if failed else len(output))]
        actual = printed_lines(chunk)
        if end < 0:
            status = failed.group(1) if failed else "?"
            problems.append(f"$ {command}\n  exited with status {status}; it printed:\n" + indent(actual))
            break
        if not matches(expected, actual):
            problems.append(f"$ {command}\n  the document shows:\n" + indent(expected) +
                            "\n  it printed:\n" + indent(actual))
    return problems


def run_sh(lines, directory, environment):
    script = "set -euo pipefail\n" + "\n".join(lines) + "\n"
    done = subprocess.run(["bash", "-c", script], cwd=directory, env=environment,
                          capture_output=True, timeout=TIMEOUT)
    output = (done.stdout + done.stderr).decode(errors="replace")
    sys.stdout.write(output)
    if done.returncode != 0:
        return [f"the block failed with exit status {done.returncode}"]
    return []


def indent(lines):
    return "\n".join("    " + line for line in lines) if lines else "    (nothing)"


def download_folder(tree, folder):
    """What the release set holds for this machine, as the build tree's
    cpack makes it (a .tar.gz normalised as scripts/release's are), with
    its SHA256SUMS."""
    os.makedirs(folder)
    made = subprocess.run(["cpack", "--config", os.path.join(tree, "CPackConfig.cmake"), "-G", "TGZ",
                           "-B", os.path.join(folder, "cpack")], capture_output=True)
    archives = []
    for name in os.listdir(os.path.join(folder, "cpack")) if made.returncode == 0 else []:
        if name.endswith(".tar.gz"):
            shutil.move(os.path.join(folder, "cpack", name), folder)
            archives.append(name)
    shutil.rmtree(os.path.join(folder, "cpack"), ignore_errors=True)
    if not archives:
        sys.stdout.write((made.stdout + made.stderr).decode(errors="replace"))
        return False
    with open(os.path.join(folder, "SHA256SUMS"), "w") as sums:
        subprocess.run(["sha256sum", "--"] + sorted(archives), cwd=folder, stdout=sums, check=True)
    return True


def run_block(block, top, tree, work):
    print(f"{block.name} ({block.document}.md, line {block.line_number}, {block.info}):")
    lines = block.lines
    if block.info == "sh":
        kept = []
        for line in lines:
            reason = NOT_RUN.get(command_text(line))
            if reason:
                print(f"  not run: {command_text(line)}\n    ({reason})")
            else:
                kept.append(line)
        if not any(command_text(line) for line in kept):
            return SKIPPED
        lines = kept
    shutil.rmtree(work, ignore_errors=True)
    copy = os.path.join(work, "tree")
    os.makedirs(copy)
    copy_tree(top, copy)
    with open(os.path.join(copy, "count.in"), "wb") as f:
        f.write(b"112233\r\n")
    home = os.path.join(work, "home")
    os.makedirs(home)
    environment = dict(os.environ, HOME=home, DESTDIR=os.path.join(work, "destination"),
                       PATH=tree + os.pathsep + os.environ["PATH"])
    directory = copy
    if block.name in RUN_IN_RELEASE_SET:
        directory = os.path.join(work, "download")
        if not download_folder(tree, directory):
            print(f"FAILED: cpack made no archive of {tree}")
            return 1
    if block.info == "console":
        problems = run_console(block, directory, environment)
    else:
        problems = run_sh(lines, directory, environment)
    for problem in problems:
        print("FAILED:", problem)
    if not problems:
        print("  ran as the document says")
    return 1 if problems else 0


def check_not_run_list(top):
    """Every NOT_RUN entry and block name the tables give is still there."""
    blocks = blocks_of(top)
    shown = {command_text(line) for block in blocks if block.info == "sh" for line in block.lines}
    names = {block.name for block in blocks}
    problems = [f"NOT_RUN names a line no document shows: {line}" for line in NOT_RUN if line not in shown]
    problems += [f"{table} names a block no document has: {name}"
                 for table, listed in (("RUN_IN_RELEASE_SET", RUN_IN_RELEASE_SET), ("QUICK", QUICK))
                 for name in sorted(listed - names)]
    for problem in problems:
        print("FAILED:", problem)
    if not problems:
        print(f"{len(NOT_RUN)} lines not run, each still shown; every block the tables name is there")
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", required=True, help="the top of the tree")
    parser.add_argument("--tree", help="the build tree whose count is put on PATH")
    parser.add_argument("--work", help="the block's folder, emptied first")
    action = parser.add_mutually_exclusive_group(required=True)
    action.add_argument("--list", action="store_true")
    action.add_argument("--run", metavar="NAME")
    action.add_argument("--not-run-list", action="store_true")
    options = parser.parse_args()
    top = os.path.abspath(options.source)
    if options.list:
        for block in blocks_of(top):
            print(block.name, "quick" if block.name in QUICK else "slow")
        return 0
    if options.not_run_list:
        return check_not_run_list(top)
    if not options.tree or not options.work:
        parser.error("--run needs --tree and --work")
    for block in blocks_of(top):
        if block.name == options.run:
            return run_block(block, top, os.path.abspath(options.tree), os.path.abspath(options.work))
    print(f"no block {options.run} in {', '.join(DOCUMENTS)}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
