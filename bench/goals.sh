# shellcheck shell=bash
# Sourced by bench/run.sh and bench/targets.sh: the goals of bench/README.md,
# read from its table "Goals", so that each bound is written there alone.
#   load_goals NAME...   reads each named row's bound, or stops the script
#                        naming the row it lacks
#   verdict NAME VALUE   prints "goal <= BOUND: holds" or "...: MISSED" (<= for ≤)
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
