#!/usr/bin/env bash
# Shows with clang's source-based coverage that the fuzzing reaches the
# census's rarest point: the settle in the middle of a line, where the
# census empties a digit counter's full lanes (take_run_of_digits in
# census/fast_path.cpp), and reaches it with each counter the census can use
# on this machine.
#   fuzz/coverage.sh           ctest's fuzz run again, with its options (60 s,
#                              seed 1, from the corpus), into a fresh folder;
#                              then the corpus and what it found, replayed
#   fuzz/coverage.sh PATH...   the corpus and PATH... (folders or inputs), replayed
# The fuzz run is made in the clang tree build/libfuzzer; the replay with a
# replayer built with -fprofile-instr-generate -fcoverage-mapping in its own
# tree, build/fuzz-coverage. Prints the execution count of each point and
# fails if one is 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree="$root/build/fuzz-coverage"
bash "$root/scripts/setup" test  # clang, and llvm-14's llvm-profdata and llvm-cov
mkdir -p "$tree"

# build TREE LOG CMAKE_OPTION...: configures TREE and builds census_fuzz in
# it, showing the log only if that fails.
build() {
  local build_tree=$1 log=$2
  shift 2
  { cmake -S "$root" -B "$build_tree" -DCMAKE_CXX_COMPILER=clang++ -DCOUNT_WERROR=ON "$@" &&
    cmake --build "$build_tree" -j2 --target census_fuzz; } >"$log" 2>&1 || { cat "$log"; exit 1; }
}

if [ $# -eq 0 ]; then
  fuzz_tree="$root/build/libfuzzer"
  build "$fuzz_tree" "$tree/fuzz-build.log" -DCOUNT_FUZZ=ON
  IFS=';' read -r -a options < <(sed -n 's/^COUNT_FUZZ_SHORT_RUN:INTERNAL=//p' "$fuzz_tree/CMakeCache.txt")
  [ ${#options[@]} -gt 0 ] || { echo "coverage.sh: no COUNT_FUZZ_SHORT_RUN in $fuzz_tree" >&2; exit 1; }
  found="$tree/found"
  rm -rf "$found"
  mkdir -p "$found"
  echo "== fuzzing as ctest does: ${options[*]}"
  "$fuzz_tree/fuzz/census_fuzz" "${options[@]}" -artifact_prefix="$tree/" "$found" "$root/fuzz/corpus" \
    2>"$tree/fuzz.log" || { tail -n 60 "$tree/fuzz.log"; exit 1; }
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::' "$tree/fuzz.log"
  set -- "$found"
fi

echo "== replaying the corpus and $*"
build "$tree" "$tree/replay-build.log" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate
rm -f "$tree/replay.profraw" "$tree/replay.profdata"
LLVM_PROFILE_FILE="$tree/replay.profraw" "$tree/fuzz/census_fuzz" "$root/fuzz/corpus" "$@" | tee "$tree/replay.log"
llvm-profdata-14 merge -sparse -o "$tree/replay.profdata" "$tree/replay.profraw"
llvm-cov-14 export -format=text -instr-profile="$tree/replay.profdata" "$tree/fuzz/census_fuzz" >"$tree/coverage.json"

python3 - "$root" "$tree/coverage.json" "$tree/replay.log" <<'EOF'
import json, os, re, sys

root, coverage, replay_log = sys.argv[1:]
data = json.load(open(coverage))["data"][0]
files = {f["filename"]: f for f in data["files"]}

def count_at(source, line_text, snippet):
    """The execution count of the code that starts at `snippet`, on the one
    line of `source` that holds `line_text`: that of the innermost region
    there, the last coverage segment at or before it."""
    lines = open(os.path.join(root, source)).read().split("\n")
    found = [n for n, text in enumerate(lines, 1) if line_text in text]
    if len(found) != 1:
        sys.exit(f"coverage.sh: {len(found)} lines of {source} hold {line_text!r}, not one")
    line = found[0]
    column = lines[line - 1].index(snippet) + 1
    segments = files[os.path.join(root, source)]["segments"]
    before = [s for s in segments if (s[0], s[1]) <= (line, column) and s[3]]
    return line, before[-1][2] if before else 0

# The counters the census can use here, as the replayer names them, with
# the times the fuzz target's watch saw their lanes fill in a line.
summary = open(replay_log).read().split("lanes filled in a line:")[-1]
tallies = {name: int(times) for name, times in re.findall(r"(\w+) (\d+)", summary)}
if not tallies:
    sys.exit("coverage.sh: the replayer named no counter")

# Calls of each counter's empty from any settle, for comparison.
empties = {}
for function in data["functions"]:
    match = re.search(r"empty_(by_32|by_16|scalar)E", function["name"])
    if match:
        empties[match.group(1)] = function["count"]

failed = False
def show(where, line, count, what, note=""):
    global failed
    failed = failed or count == 0
    print(f"{where + ':' + str(line):<26}{count:>8}  {what}{note}")

line, settle = count_at("census/fast_path.cpp", "if (++carried.buffers == counter->most_buffers) settle();",
                        "settle()")
show("census/fast_path.cpp", line, settle, "the settle in the middle of a line")
total = 0
for name, tally in tallies.items():
    line, count = count_at("fuzz/counters.cpp", f"case Counter::{name}: ++times_filled", "++times_filled")
    total += count
    show("fuzz/counters.cpp", line, count, f"{name}'s lanes full at that settle",
         f" (its empty called {empties.get(name, 0)} times from any settle)")
    if count != tally:
        sys.exit(f"coverage.sh: the replayer counted {tally} for {name}, the coverage {count}")
if total != settle:
    sys.exit(f"coverage.sh: the counters' lines add up to {total}, the settle ran {settle} times")
if failed:
    sys.exit("coverage.sh: a point was never reached")
EOF
