#!/usr/bin/env bash
# Memory figures of zarvo-a and zarvo-b for every memory option 0..9: the summary line's figure on
# a small input against 3·2^N + 6 MB, and the peak resident set of compressing a 1 MiB text file
# against the bytes the model counts (3·MEM + 6572544 in zarvo-a, 3·MEM + 6571520 in zarvo-b,
# MEM = 2^(N+20)). Prints a Markdown table. The runs are sequential, since option 9 alone takes
# 1.5 GB.
#
# Usage: bench/studies/memory-check.sh BUILD_DIR [TEXT_FILE] [--limit MIB]
#   BUILD_DIR  a Release build holding zarvo-a and zarvo-b
#   TEXT_FILE  text to compress for the peak; only its first MiB is used. Default: the
#              repository's own sources and documents, repeated to 1 MiB
#   --limit    how far the peak may lie above the counted bytes, in MiB (default 4)
# Peak resident set is "Maximum resident set size" of /usr/bin/time -v (installed from the
# Debian package time when missing). Exit status 1 when a summary figure is wrong or a peak
# exceeds the counted bytes by more than the limit.
set -euo pipefail

usage() {
  sed -n '8,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

[ $# -ge 1 ] || usage
build=$1
shift
text=
limit_mib=4
while [ $# -gt 0 ]; do
  case $1 in
    --limit) limit_mib=$2; shift 2 ;;
    -*) usage ;;
    *) text=$1; shift ;;
  esac
done
for program in zarvo-a zarvo-b; do
  [ -x "$build/$program" ] || { echo "no $program in $build" >&2; exit 1; }
done
if [ ! -x /usr/bin/time ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q time >/dev/null
fi

repo=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zarvo-memory.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

mib=1048576
input="$scratch/text"
if [ -n "$text" ]; then
  head -c $mib "$text" >"$input"
  source_note="the first MiB of \`$text\`"
else
  mapfile -t parts < <(cd "$repo" && git ls-files '*.md' '*.h' '*.cpp' '*.sh' | grep -v '^tests/data/')
  [ ${#parts[@]} -gt 0 ] || { echo "no sources found in $repo" >&2; exit 1; }
  : >"$input"
  while [ "$(stat -c %s "$input")" -lt $mib ]; do (cd "$repo" && cat "${parts[@]}") >>"$input"; done
  truncate -s $mib "$input"
  source_note="the repository's sources repeated to 1 MiB"
fi
head -c 1000 "$input" >"$scratch/small"

fixed_bytes() { [ "$1" = zarvo-a ] && echo 6572544 || echo 6571520; }

echo "# Memory check"
echo
echo "Commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown), $(nproc) cores," \
  "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo). Summary figure on a" \
  "1000-byte input; peak on $source_note ($(stat -c %s "$input") bytes)."
echo
echo "| program | option | summary MB | expected MB | counted MiB | peak RSS MiB | peak − counted MiB | result |"
echo "|---|---:|---:|---:|---:|---:|---:|---|"

failures=0
for program in zarvo-a zarvo-b; do
  for option in 0 1 2 3 4 5 6 7 8 9; do
    result=ok
    expected_mb=$((3 * (1 << option) + 6))
    counted=$((3 * (1 << (option + 20)) + $(fixed_bytes "$program")))

    summary=$("$build/$program" "$option" "$scratch/small" "$scratch/small.zv" 2>&1) || result="FAIL(run: $summary)"
    summary_mb=$(sed -n 's/.* using \([0-9]*\) MB memory$/\1/p' <<<"$summary")
    [ "$summary_mb" = "$expected_mb" ] || result="FAIL(summary)"

    peak_kib=0
    if /usr/bin/time -v -o "$scratch/time.txt" "$build/$program" "$option" "$input" "$scratch/text.zv" >/dev/null 2>&1; then
      peak_kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$scratch/time.txt")
    else
      result="FAIL(run)"
    fi
    excess=$(awk -v p="$peak_kib" -v c="$counted" 'BEGIN { printf "%.1f", (p * 1024 - c) / 1048576 }')
    awk -v e="$excess" -v l="$limit_mib" 'BEGIN { exit !(e <= l) }' || result="FAIL(peak)"
    [ "$result" = ok ] || failures=$((failures + 1))

    printf '| %s | %d | %s | %d | %.1f | %.1f | %s | %s |\n' "$program" "$option" "${summary_mb:--}" "$expected_mb" \
      "$(awk -v c="$counted" 'BEGIN { print c / 1048576 }')" "$(awk -v p="$peak_kib" 'BEGIN { print p / 1024 }')" \
      "$excess" "$result"
    rm -f "$scratch/small.zv" "$scratch/text.zv"
  done
done
echo
echo "$((20 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
