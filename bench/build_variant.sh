#!/usr/bin/env bash
# Builds the bench tree of a variant of count, for bench/side_by_side.py:
#   bench/build_variant.sh DIR REV [COMMIT...]
# DIR gets the files of REV (git archive: no worktree, nothing written in
# the repository), then each COMMIT's change to the program (census/,
# channel/, checks/, os/ and the CMake files; not its documents or tests)
# patched on top, so that a change can be measured alone against the code
# it was made on; then DIR/build/bench is built (REV's bench preset: two
# revisions compared must build it alike, and until the preset built count
# as it ships it was CMake's Release; bench/HISTORY.md, "The bench tree
# built as count ships").
# Example: the code before a change, and that change alone:
#   bench/build_variant.sh /tmp/v/base C~1
#   bench/build_variant.sh /tmp/v/change C~1 C
#   bench/side_by_side.py base=/tmp/v/base/build/bench change=/tmp/v/change/build/bench
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,/^set/p' "$0" | sed '$d'; exit 2; }
dir=$1 rev=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
[ ! -e "$dir" ] || { echo "build_variant: $dir exists" >&2; exit 1; }
mkdir -p "$dir"
git -C "$root" archive "$rev" | tar -x -C "$dir"
# A hunk that does not apply there is an error, unless it changes comments
# alone (one commit's comment can depend on another's): that one is left
# out, and said so.
for commit in "$@"; do
  rejects=$dir/.rejects
  git -C "$root" diff "$commit~1" "$commit" -- census channel checks os CMakeLists.txt bench/CMakeLists.txt |
    (cd "$dir" && patch -p1 --forward --fuzz=3 --no-backup-if-mismatch --quiet --reject-file="$rejects") || true
  if [ -s "$rejects" ]; then
    if grep -E '^[-+!]' "$rejects" | grep -vE '^(\+\+\+|---|\*\*\*)( |$)' | grep -qvE '^[-+!][[:space:]]*(//|#|$)'; then
      echo "build_variant: $commit does not apply to $rev:" >&2
      cat "$rejects" >&2
      exit 1
    fi
    echo "build_variant: $commit: a change of comments alone left out"
  fi
  rm -f "$rejects"
done
cd "$dir"
cmake --preset bench >/dev/null
cmake --build --preset bench -j2 --target count count_portable floor_read floor_start make_input >/dev/null
echo "built $dir/build/bench"
