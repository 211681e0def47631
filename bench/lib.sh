# shellcheck shell=bash
# shellcheck disable=SC2154  # $root and $work are the sourcing script's
# What the scripts of bench/ share, each written here once. Sourced once the
# script has set $root (the top of the clone) and, for input_dir and the
# answer check, $work (its scratch folder).
#   load_goals NAME...   reads each named row's bound from the table "Goals"
#                        of bench/README.md, where a bound is written alone,
#                        or stops the script naming the row it lacks
#   verdict NAME VALUE   prints "goal <= BOUND: holds" or "...: MISSED" (<= for ≤)
#   median               the median of the numbers on standard input
#   ratio A B            A / B, to three places
#   hyperfine_set DIR RUNS PROGRAM...
#                        whole-process times of the programs in DIR, in
#                        $rounds rounds of RUNS runs each (below)
#   instructions DIR PROGRAM
#                        the user-mode instructions of one run in DIR (callgrind)
#   block_size TREE      the channel's block size, from the CMake cache of a
#                        build tree (COUNT_BLOCK_SIZE)
#   input_dir NAME COMMAND...
#                        makes $work/NAME with count.in written by COMMAND,
#                        and prints its path
#   answer_inputs MAKE_INPUT BLOCK
#                        lays out the answer check's inputs in $work/answers
#   answer_case          the next input's folder, for one more: $case
#   same_answers "EMULATOR WORDS" FLOOR_CENSUS PROGRAM...
#                        the answer check itself (below), on those inputs and
#                        on each folder of the array answer_extra

# --- the goals ---------------------------------------------------------------
goals_readme=$root/bench/README.md
declare -A goal_relation goal_bound goal_text
load_goals() {
  local name bound
  for name in "$@"; do
    # The row whose first cell is `NAME`, in the section "## Goals"; its
    # fourth cell is the bound: "≤ N" or "< N", N perhaps with commas.
    bound=$(awk -F'|' -v name="\`$name\`" '
      /^## / { in_goals = $0 == "## Goals" }
      in_goals && /^\|/ { cell = $2; gsub(/^ +| +$/, "", cell); if (cell == name) { print $5; exit } }' \
      "$goals_readme")
    if [[ $bound =~ ^\ *(≤|<)\ *([0-9][0-9,]*(\.[0-9]+)?)\ *$ ]]; then
      goal_relation[$name]=${BASH_REMATCH[1]}
      goal_bound[$name]=${BASH_REMATCH[2]//,/}
      goal_text[$name]="${BASH_REMATCH[1]/≤/<=} ${BASH_REMATCH[2]}"
    else
      echo "$goals_readme: the table Goals has no row \`$name\` with a bound such as \"≤ 1.05\" or \"< 1\"" >&2
      exit 1
    fi
  done
}
verdict() {
  local name=$1 value=$2
  [ -n "${goal_bound[$name]:-}" ] || { echo "verdict: goal $name was not loaded" >&2; exit 1; }
  awk -v name="$name" -v v="$value" -v b="${goal_bound[$name]}" -v r="${goal_relation[$name]}" \
    -v text="${goal_text[$name]}" 'BEGIN {
      if (v !~ /^[0-9]+(\.[0-9]*)?$/) { printf "goal %s: no value (%s)", text, v; exit }
      printf "goal %s: %s", text, ((r == "<") ? (v + 0 < b + 0) : (v + 0 <= b + 0)) ? "holds" : "MISSED" }'
}

# --- measures ------------------------------------------------------------------
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
instructions() {
  (cd "$1" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$2" 2>&1 >/dev/null) |
    awk '/Collected/ { print $NF }'
}
# Whole-process time with hyperfine: median of each round's median, and the
# median of the per-round ratios of the first program to each other. Each
# round runs them all in turn, starting with another each round: the first
# of a round comes out slower (by how much: bench/README.md, "Running
# it"), so each takes each place in turn. Each round's figures
# stay in $work/hf.rounds, one line a round, for a caller that wants more.
hyperfine_set() {  # dir runs a b...  -> prints "median_a median_b... ratio_a/b..."
  local dir=$1 runs=$2 n=$(($# - 2)) column first
  shift 2
  local programs=("$@") total=$(((rounds + n - 1) / n * n))  # a whole number of turns
  : >"$work/hf.rounds"
  for ((i = 0; i < total; i++)); do
    first=$((i % n))
    (cd "$dir" && hyperfine -N -w 20 -r "$runs" --style none --export-json "$work/hf.json" \
      "${programs[@]:first}" "${programs[@]:0:first}" >/dev/null 2>&1)
    jq -r '[.results] as [$r] | [$ARGS.positional[] as $p | $r[] | select(.command == $p) | .median]
           | . as $m | (. + [$m[1:][] | $m[0] / .]) | map(tostring) | join(" ")' \
      "$work/hf.json" --args "${programs[@]}" >>"$work/hf.rounds"
  done
  for ((column = 1; column <= 2 * n - 1; column++)); do
    awk -v c="$column" '{ print $c }' "$work/hf.rounds" | median
  done | paste -sd' '
}
block_size() {
  local size
  size=$(sed -n 's/^COUNT_BLOCK_SIZE:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null)
  [ -n "$size" ] || { echo "$1/CMakeCache.txt holds no COUNT_BLOCK_SIZE: configure that tree first" >&2; exit 1; }
  echo "$size"
}
input_dir() {
  local dir="$work/$1"
  shift
  mkdir -p "$dir"
  "$@" >"$dir/count.in"
  echo "$dir"
}

# --- the answers -----------------------------------------------------------------
# A benchmark of a program that answers wrongly measures nothing, so each
# script stops before measuring where a program's answer differs from the
# plain census's (floor_census) on one of these inputs. They hold every
# answer from 0 to 10 and every error stop the plain census can make but one;
# same_answers refuses to go on if they ever stop doing so:
#   201  a byte that is not a digit: at once, and after lines of every length
#        around the counters' groups of 16 and 32 bytes and the blocks;
#   2    no count.in; 5: a folder where count.out goes; 101: count.out a
#        link to /dev/full, which refuses every write;
#   215  a tally past 2^63 - 1: no file here holds that many digits, so no
#        benchmark reaches it (the unit tests and the fuzz target do).
answer_answers=(0 1 2 3 4 5 6 7 8 9 10)
answer_stops=(2 5 101 201)
answer_extra=()
answer_case() {
  answer_count=$((answer_count + 1))
  case=$work/answers/$answer_count
  mkdir -p "$case"
}
answer_inputs() {
  local make_input=$1 block=$2 fixed length end digits i
  rm -rf "$work/answers"
  answer_count=0
  # Lines of all ten digits ended by CR, LF, Ctrl-Z, the end of the file or
  # a bad byte, with more after them.
  for fixed in '' '\r5' '\n5' '\x1a5' '0123456789\r\n' '112233\r\n' '12a3' 'a' '5\r\n7' '3\x1a4'; do
    answer_case
    printf '%b' "$fixed" >"$case/count.in"
  done
  for length in 0 1 7 15 16 17 31 32 33 $((block - 1)) $block $((block + 1)) $((2 * block - 1)) $((2 * block)) \
    $((2 * block + 1)) 1000 4096 100000; do
    for end in '' '\r\n' '\n' '\r' '\x1a' 'x' '/' ':' '\xff' ' ' '\x00'; do
      answer_case
      { "$make_input" "$length"; printf '%b5a\n9' "$end"; } >"$case/count.in"
    done
    answer_case
    "$make_input" "$length" 37 >"$case/count.in"
  done
  # Every answer from 1 to 10: lines of K different digits, each once and
  # then drawn from the same K, a set of its own for each K so that every
  # digit is left out of some; at lengths around the groups, the blocks and
  # the settling of the counters' lanes, each ended its own way.
  local sets=(7 09 158 2346 01789 345689 0124579 01235678 012345689 0123456789)
  local ends=('\r\n7' '\n70' '\rx' '\x1a1' '')
  i=0
  for digits in "${sets[@]}"; do
    for length in 0 15 31 $((block - 1)) $block $((2 * block + 1)) 4096 100000; do
      answer_case
      { printf '%s' "$digits"; "$make_input" "$length" "$digits"; printf '%b' "${ends[i++ % ${#ends[@]}]}"; } \
        >"$case/count.in"
    done
  done
  # The error stops of the files: 2, 5 (short, and after blocks of digits) and 101.
  answer_case
  answer_case
  printf '123\r\n' >"$case/count.in"
  mkdir "$case/count.out"
  answer_case
  { "$make_input" $((3 * block + 5)); printf '\r\n'; } >"$case/count.in"
  mkdir "$case/count.out"
  for fixed in '5\r\n' '0123456789\r\n'; do
    answer_case
    printf '%b' "$fixed" >"$case/count.in"
    ln -s /dev/full "$case/count.out"
  done
}
# What a program makes of one input: "STATUS CONTENT", CONTENT count.out's
# where it is a file, else what stands there. Its report goes to
# $work/answers.report. A count.out a run wrote is taken away first; a folder
# or a link an input put there stays.
answer_of() {  # "EMULATOR WORDS" PROGRAM CASE
  local status=0 out
  [ -L "$3/count.out" ] || [ ! -f "$3/count.out" ] || rm -f "$3/count.out"
  # shellcheck disable=SC2086  # the emulator's words
  (cd "$3" && $1 "$2" >"$work/answers.report" 2>/dev/null) || status=$?
  if [ -L "$3/count.out" ]; then out="(a link)"
  elif [ -d "$3/count.out" ]; then out="(a folder)"
  elif [ -f "$3/count.out" ]; then out=$(cat "$3/count.out")
  else out="(none)"; fi
  echo "$status $out"
}
# same_answers "EMULATOR WORDS" FLOOR_CENSUS PROGRAM...: every PROGRAM (run
# under the emulator, or natively where its words are empty) on every input
# of $work/answers must give the plain census's exit status and count.out,
# and report every range failure (201) at one error address, as the plain
# census stops for a bad byte in one place; else the script stops here,
# having measured nothing.
same_answers() {
  local emulator=$1 floor=$2 case expected got program name differ=0 cases=0 answer
  shift 2
  local -A outcomes=()
  : >"$work/answers.addresses"
  local cases_run=()
  for ((answer = 1; answer <= answer_count; answer++)); do cases_run+=("$work/answers/$answer"); done
  for case in "${cases_run[@]}" "${answer_extra[@]}"; do
    expected=$(answer_of "$emulator" "$floor" "$case")
    cases=$((cases + 1))
    if [ "${expected%% *}" = 0 ]; then outcomes["answer ${expected#* }"]=1; else outcomes["stop ${expected%% *}"]=1; fi
    for program in "$@"; do
      got=$(answer_of "$emulator" "$program" "$case")
      if [ "$got" != "$expected" ]; then
        differ=$((differ + 1))
        [ "$differ" -gt 20 ] ||
          echo "  differs on input ${case#"$work/"}: ${program##*/} ${got/ //}, the plain census ${expected/ //}"
      fi
      [ "${got%% *}" != 201 ] || echo "${program##*/}: $(head -n 1 "$work/answers.report")" >>"$work/answers.addresses"
    done
  done
  [ "$differ" -le 20 ] || echo "  (and $((differ - 20)) more)"
  echo "  $cases inputs, $differ answers differ; the range failures among them report, per program, these error addresses:"
  sort -u "$work/answers.addresses" | sed 's/^/    /'
  local missing=()
  for answer in "${answer_answers[@]}"; do [ -n "${outcomes["answer $answer"]:-}" ] || missing+=("answer $answer"); done
  for answer in "${answer_stops[@]}"; do [ -n "${outcomes["stop $answer"]:-}" ] || missing+=("error $answer"); done
  if [ ${#missing[@]} -ne 0 ]; then
    echo "${0##*/}: the plain census gives no ${missing[*]} on these inputs, so a program wrong there would be measured: nothing measured" >&2
    exit 1
  fi
  echo "  (the plain census answers each of ${answer_answers[*]} among them, and stops with each of errors" \
    "${answer_stops[*]}; 215 no benchmark reaches)"
  if [ "$differ" -ne 0 ]; then
    echo "${0##*/}: $differ answers differ from the plain census's: nothing measured" >&2
    exit 1
  fi
  for program in "$@"; do
    if [ "$(sort -u "$work/answers.addresses" | grep -c "^${program##*/}: ")" -ne 1 ]; then
      echo "${0##*/}: ${program##*/} does not report one error address for every range failure: nothing measured" >&2
      exit 1
    fi
  done
}
