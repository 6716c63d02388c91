#!/usr/bin/env bash
# What one long stream costs when its input changes kind: compresses each FILE on its own and the
# concatenation of all of them in the given order, with zarvo-a and zarvo-b, and prints a Markdown
# table of the compressed sizes. The stream of the concatenation is compared with the sum of the
# files compressed one by one; the last file's share of the stream is estimated as the stream of
# the concatenation less the stream of the concatenation without it.
#
# Usage: bench/studies/mixed-input.sh BUILD_DIR FILE... [--option N] [--jobs N]
#   BUILD_DIR   a Release build holding zarvo-a and zarvo-b
#   FILE...     two or more inputs, for example the corpus's data-csv.csv then data-json.json
#   --option N  memory option 0..9 (default 6)
#   --jobs N    runs at once (default 4); each takes the option's model memory
# Only sizes are printed: they do not depend on the machine or its load. The compressed files live
# in a temporary folder that is removed at the end. Exit status 1 when any run fails.
set -euo pipefail

usage() {
  sed -n '8,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

[ $# -ge 3 ] || usage
build=$(cd "$1" && pwd)
shift
files=()
option=6
jobs=4
while [ $# -gt 0 ]; do
  case $1 in
    --option) option=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --*) usage ;;
    *) files+=("$1"); shift ;;
  esac
done
[ ${#files[@]} -ge 2 ] || usage
[[ $option =~ ^[0-9]$ ]] || { echo "--option needs a digit" >&2; exit 2; }
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "--jobs needs a positive count" >&2; exit 2; }
for program in zarvo-a zarvo-b; do
  [ -x "$build/$program" ] || { echo "no $program in $build" >&2; exit 1; }
done
for file in "${files[@]}"; do
  [ -f "$file" ] || { echo "no file: $file" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zarvo-mixed-XXXXXX")
trap 'rm -rf "$work"' EXIT

last=$((${#files[@]} - 1))
cat "${files[@]}" >"$work/all"
cat "${files[@]:0:$last}" >"$work/head"
# One job per line: the program, the input, the name of its compressed file.
{
  for program in zarvo-a zarvo-b; do
    for i in "${!files[@]}"; do
      printf '%s\t%s\t%s\n' "$program" "${files[$i]}" "$program.$i"
    done
    printf '%s\t%s\t%s\n' "$program" "$work/all" "$program.all"
    printf '%s\t%s\t%s\n' "$program" "$work/head" "$program.head"
  done
} >"$work/jobs"

export build work option
# shellcheck disable=SC2016
xargs -P "$jobs" -L 1 -d '\n' bash -c '
  IFS=$'"'"'\t'"'"' read -r program input name <<<"$0"
  "$build/$program" "$option" "$input" "$work/$name.zv" >/dev/null ||
    { echo "$program $option $input failed" >&2; exit 255; }
' <"$work/jobs"

size() { stat -c %s "$1"; }
number() { printf "%'d" "$1"; }

printf '%s, option %s, inputs in this order:' "$("$build/zarvo-a" --version)" "$option"
for file in "${files[@]}"; do printf ' %s (%s bytes)' "$(basename "$file")" "$(number "$(size "$file")")"; done
printf '\n\n'
printf '| program | files one by one | one stream | stream / one by one | last file alone | last file in the stream |\n'
printf '|---|---|---|---|---|---|\n'
for program in zarvo-a zarvo-b; do
  separate=0
  for i in "${!files[@]}"; do separate=$((separate + $(size "$work/$program.$i.zv"))); done
  stream=$(size "$work/$program.all.zv")
  alone=$(size "$work/$program.$last.zv")
  # The header is counted once in either figure.
  inStream=$((stream - $(size "$work/$program.head.zv") + 8))
  ratio=$(awk -v a="$stream" -v b="$separate" 'BEGIN { printf "%.2f", a / b }')
  printf '| %s | %s | %s | %s | %s | %s |\n' "$program" "$(number "$separate")" "$(number "$stream")" "$ratio" \
    "$(number "$alone")" "$(number "$inStream")"
done
