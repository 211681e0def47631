#!/usr/bin/env bash
# Runs count under memcheck in each main situation and checks, besides the
# outcome, that memcheck found no error, that the run allocated nothing,
# and that no file is left open at exit except the ones an error stop
# leaves for the OS to release (count.in, when the scan stops on a byte).
#   count_under_valgrind.sh VALGRIND COUNT [NM]
# With NM, COUNT is a static program: memcheck sees every instruction of it
# but cannot replace its allocator, so its heap summary would say 0 allocs
# whatever the run did. There the check is that the program holds no
# allocator at all, which a static link brings in with the first call to it.
set -uo pipefail
valgrind=$1
count=$(realpath "$2")
nm=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 passed=0
# A coverage build's runtime allocates when it writes its counts at exit.
counts_allocations=yes
grep -q __gcov_dump "$count" && counts_allocations=no
if [ -n "$nm" ]; then
  counts_allocations=no
  allocator=$("$nm" "$count" |
    grep -E ' [TtWw] (malloc|calloc|realloc|free|aligned_alloc|posix_memalign|memalign|__libc_malloc[_a-z]*|_Zn[wa][A-Za-z0-9_]*)$')
  if [ -z "$allocator" ]; then
    echo "ok     no_allocator_linked"
    passed=$((passed + 1))
  else
    echo "FAILED no_allocator_linked: the static program holds an allocator:"
    sed 's/^/    /' <<<"$allocator"
    failures=$((failures + 1))
  fi
fi

# check NAME STATUS OUTPUT COUNT_OUT LEFT_OPEN [closed]  (in $work/NAME)
#   closed: standard output is closed; $wrapper: a command that runs valgrind;
#   OUTPUT: what standard output must begin with ("" for nothing at all);
#   COUNT_OUT: its content after the run, "absent", "directory", or "/dev/full" (a link to it);
#   LEFT_OPEN: the files open at exit, by name, space-separated.
check() {
  local name=$1 status=$2 output=$3 count_out=$4 left_open=$5 closed=${6:-}
  local dir="$work/$name" problems=()
  cd "$dir" || exit 1
  # The log goes to a descriptor of its own: with --log-file, valgrind
  # would take the lowest free one, which is 1 when standard output is closed.
  # shellcheck disable=SC2206 # $wrapper: a command line that runs the next one
  local run=(${wrapper:-} "$valgrind" --tool=memcheck --error-exitcode=99 --track-fds=yes --log-fd=9 "$count")
  if [ -n "$closed" ]; then
    "${run[@]}" 9>"$work/$name.log" >&-
  else
    "${run[@]}" 9>"$work/$name.log" >"$work/$name.out"
  fi
  local got=$?
  [ "$got" = "$status" ] || problems+=("exit status $got, expected $status")
  grep -q "ERROR SUMMARY: 0 errors" "$work/$name.log" || problems+=("memcheck found errors")
  if [ $counts_allocations = yes ]; then
    grep -q "total heap usage: 0 allocs" "$work/$name.log" || problems+=("the run allocated memory")
  fi
  if [ -z "$closed" ]; then
    if [ -z "$output" ]; then
      [ -s "$work/$name.out" ] && problems+=("standard output not empty")
    else
      head -c "${#output}" "$work/$name.out" | cmp -s - <(printf %s "$output") ||
        problems+=("standard output does not begin with '$output'")
    fi
  fi
  if [ "$count_out" = absent ]; then
    [ -e count.out ] && problems+=("count.out exists")
  elif [ "$count_out" = directory ]; then
    [ -d count.out ] || problems+=("count.out is no longer a directory")
  elif [ "$count_out" = /dev/full ]; then
    [ "$(readlink count.out)" = /dev/full ] || problems+=("count.out is no longer the link to /dev/full")
  elif [ "$(cat count.out 2>/dev/null)" != "$count_out" ]; then
    problems+=("count.out holds '$(cat count.out 2>/dev/null)', expected '$count_out'")
  fi
  # Descriptors the run opened itself; those inherited from valgrind's
  # parent (ctest's, make's) are not ours.
  local open
  open=$(awk '/Open file descriptor [0-9]+:/ { sub(/.*Open file descriptor [0-9]+: ?/, ""); name = $0; next }
              name != "" { if ($0 !~ /inherited from parent/) print name; name = "" }' "$work/$name.log" |
         sort | tr '\n' ' ' | sed 's/ $//')
  [ "$open" = "$left_open" ] || problems+=("open at exit: '$open', expected '$left_open'")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok     $name"
    passed=$((passed + 1))
  else
    echo "FAILED $name: ${problems[*]}"
    sed 's/^/    /' "$work/$name.log"
    failures=$((failures + 1))
  fi
}

setup() { mkdir -p "$work/$1"; cd "$work/$1" || exit 1; }

setup success && printf '112233\r\n' > count.in
check success 0 "" 3 ""

setup letter && printf '12a3' > count.in && printf old > count.out
check letter 201 "Runtime error 201 at \$" old count.in

setup missing_count_in
check missing_count_in 2 "Runtime error 2 at \$" absent ""

setup full_disk && printf '5' > count.in && ln -s /dev/full count.out
check full_disk 101 "Runtime error 101 at \$" /dev/full ""

setup letter_stdout_closed && printf 'x' > count.in
check letter_stdout_closed 201 "" absent count.in closed

# Opens refused after the file was opened: the descriptor must be closed.
setup count_in_directory && mkdir count.in
check count_in_directory 5 "Runtime error 5 at \$" absent ""

setup count_out_directory && printf '7' > count.in && mkdir count.out
check count_out_directory 5 "Runtime error 5 at \$" directory ""

if command -v flock >/dev/null; then
  # Another process holds count.in (flock -o keeps its descriptor from us).
  setup count_in_held && printf '7' > count.in
  wrapper="flock -o count.in" check count_in_held 5 "Runtime error 5 at \$" absent ""
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
