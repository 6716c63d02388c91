#!/usr/bin/env bash
# Soak run, not part of CI: builds one large input from a corpus folder, round-trips it at memory
# option 9 with zarvo-a and then zarvo-b, and reports per program and direction the bytes, the
# elapsed seconds, MB/s of uncompressed data, the peak resident memory and the byte comparison.
# Takes hours and 1.5 GB of memory per run; the runs are sequential so that their figures do not
# disturb each other.
#
# Usage: bench/long-runs/soak.sh [CORPUS_DIR [BUILD_DIR [SIZE_BYTES]]]
#   CORPUS_DIR  files concatenated (in name order, again and again) to SIZE_BYTES;
#               default ../corpus/full beside the repository
#   BUILD_DIR   release build holding zarvo-a and zarvo-b; default build
#   SIZE_BYTES  default 1073741824 (1 GiB)
# The input, the compressed and the restored files live in a temporary folder under ${TMPDIR:-/tmp}
# that is removed at the end. Exit status 1 when a run fails or a restored file differs.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
corpus=${1:-$repo/../corpus/full}
build=${2:-$repo/build}
size_bytes=${3:-1073741824}
option=9

[ -d "$corpus" ] || { echo "no corpus folder: $corpus" >&2; exit 1; }
for program in zarvo-a zarvo-b; do
  [ -x "$build/$program" ] || { echo "no $program in $build" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zarvo-soak.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

input="$scratch/input"
mapfile -t parts < <(find "$corpus" -maxdepth 1 -type f | sort)
[ ${#parts[@]} -gt 0 ] || { echo "no files in $corpus" >&2; exit 1; }
: >"$input"
while [ "$(stat -c %s "$input")" -lt "$size_bytes" ]; do cat "${parts[@]}" >>"$input"; done
truncate -s "$size_bytes" "$input"

echo "soak: $size_bytes bytes from $corpus (${#parts[@]} files, repeated), option $option"
echo "commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown), $(nproc) cores, $(uname -m)"
printf '%-8s %-11s %12s %12s %9s %7s %9s  %s\n' program direction bytes_in bytes_out seconds MB/s peak_MB summary

status=0
# Runs one direction under /usr/bin/time -v and prints its row; the program's own summary line
# comes last.
measure() {
  local program=$1 direction=$2 from=$3 to=$4 mode=$5 report="$scratch/time.txt" summary
  if ! summary=$(/usr/bin/time -v -o "$report" "$build/$program" "$mode" "$from" "$to"); then
    echo "$program $direction failed: $summary" >&2
    status=1
    return 1
  fi
  local wall peak_kb bytes_in bytes_out
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$report")
  peak_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$report")
  bytes_in=$(stat -c %s "$from")
  bytes_out=$(stat -c %s "$to")
  # wall is [h:]mm:ss.ss
  local seconds
  seconds=$(echo "$wall" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.1f", s }')
  printf '%-8s %-11s %12d %12d %9s %7.3f %9d  %s\n' "$program" "$direction" "$bytes_in" "$bytes_out" "$seconds" \
    "$(awk -v b="$size_bytes" -v s="$seconds" 'BEGIN { print (s > 0 ? b / 1e6 / s : 0) }')" $((peak_kb / 1024)) "$summary"
}

for program in zarvo-a zarvo-b; do
  compressed="$scratch/$program.zv"
  restored="$scratch/$program.restored"
  measure "$program" compress "$input" "$compressed" "$option" || continue
  measure "$program" decompress "$compressed" "$restored" d || { rm -f "$compressed"; continue; }
  if cmp -s "$input" "$restored"; then
    echo "$program: restored file identical ($size_bytes bytes)"
  else
    echo "$program: restored file DIFFERS: $(cmp "$input" "$restored" 2>&1 | head -n 1)"
    status=1
  fi
  rm -f "$compressed" "$restored"
done
exit $status
