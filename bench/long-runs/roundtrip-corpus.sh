#!/usr/bin/env bash
# Round-trips every file of a corpus folder through zarvo-a and zarvo-b at memory options 0, 6
# and 9, compares each restored file with the original, and prints the sizes, the times and a
# pass/fail table in Markdown. Not part of CI: the full corpus takes a quarter of an hour or more.
#
# Usage: bench/long-runs/roundtrip-corpus.sh CORPUS_DIR BUILD_DIR [--jobs N] [--options LIST] [--tsv FILE]
#   CORPUS_DIR  every regular file in it is one input
#   BUILD_DIR   a Release build holding zarvo-a and zarvo-b
#   --jobs N    round trips run at once (default 4). Option 9 takes 1.5 GB per run and touches
#               most of it, so its runs come last and never more than 6 at once.
#   --options   memory options, comma-separated (default 0,6,9)
#   --tsv FILE  also write one line per round trip, tab-separated, to FILE
# Seconds are wall-clock seconds of the whole process from /usr/bin/time (two decimals), MB/s is
# 10^6 input bytes per second, peak is the largest resident set in MiB of either direction.
# Compressed and restored files live in a temporary folder that is removed at the end.
# Exit status 1 when any run fails or any restored file differs.
set -euo pipefail

usage() {
  sed -n '6,12p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

[ $# -ge 2 ] || usage
corpus=$1
build=$2
shift 2
jobs=4
options=0,6,9
tsv_out=
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --options) options=$2; shift 2 ;;
    --tsv) tsv_out=$2; shift 2 ;;
    *) usage ;;
  esac
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "--jobs needs a positive count" >&2; exit 2; }
[ -d "$corpus" ] || { echo "no corpus folder: $corpus" >&2; exit 1; }
build=$(cd "$build" && pwd)
for program in zarvo-a zarvo-b; do
  [ -x "$build/$program" ] || { echo "no $program in $build" >&2; exit 1; }
done
if [ ! -x /usr/bin/time ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q time >/dev/null
fi

IFS=, read -r -a option_list <<<"$options"
for option in "${option_list[@]}"; do
  [[ $option =~ ^[0-9]$ ]] || { echo "not a memory option: $option" >&2; exit 2; }
done
# Largest first, so that the long runs start early and the pool drains evenly.
mapfile -t files < <(find "$corpus" -maxdepth 1 -type f -printf '%s\t%p\n' | sort -rn | cut -f2)
[ ${#files[@]} -gt 0 ] || { echo "no files in $corpus" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zarvo-roundtrip.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/results"

# One round trip; writes one tab-separated line into the results folder:
# file program option bytes_in bytes_out compress_s decompress_s peak_mib summary_mb status
round_trip() {
  local program=$1 option=$2 input=$3
  local name=${input##*/}
  local key="$program.$option.$name"
  local compressed="$scratch/$key.zv" restored="$scratch/$key.out" timing="$scratch/$key.time"
  local bytes_in bytes_out=0 compress_s=- decompress_s=- peak_c=0 peak_d=0 summary_mb=- status=pass summary
  bytes_in=$(stat -c %s "$input")
  if summary=$(/usr/bin/time -f '%e %M' -o "$timing" "$build/$program" "$option" "$input" "$compressed" 2>&1); then
    read -r compress_s peak_c <"$timing"
    bytes_out=$(stat -c %s "$compressed")
    summary_mb=$(sed -n 's/.* using \([0-9]*\) MB memory$/\1/p' <<<"$summary")
    if summary=$(/usr/bin/time -f '%e %M' -o "$timing" "$build/$program" d "$compressed" "$restored" 2>&1); then
      read -r decompress_s peak_d <"$timing"
      cmp -s "$input" "$restored" || status="FAIL(differs)"
    else
      status="FAIL(decompress: ${summary//$'\n'/ })"
    fi
  else
    status="FAIL(compress: ${summary//$'\n'/ })"
  fi
  local peak=$((peak_c > peak_d ? peak_c : peak_d))
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$program" "$option" "$bytes_in" "$bytes_out" \
    "$compress_s" "$decompress_s" $((peak / 1024)) "$summary_mb" "$status" >"$scratch/results/$key.tsv"
  rm -f "$compressed" "$restored" "$timing"
}
export -f round_trip
export scratch build

# Runs the given options' round trips with at most $2 at once.
run_pool() {
  local parallel=$1
  shift
  local option file program
  for option in "$@"; do
    for file in "${files[@]}"; do
      for program in zarvo-a zarvo-b; do printf '%s\0%s\0%s\0' "$program" "$option" "$file"; done
    done
  done | xargs -0 -n 3 -P "$parallel" bash -c 'round_trip "$@"' _
}

heavy_jobs=$((jobs < 6 ? jobs : 6))
light=() heavy=()
for option in "${option_list[@]}"; do
  if [ "$option" = 9 ]; then heavy+=("$option"); else light+=("$option"); fi
done
started=$(date +%s)
[ ${#light[@]} -eq 0 ] || run_pool "$jobs" "${light[@]}"
[ ${#heavy[@]} -eq 0 ] || run_pool "$heavy_jobs" "${heavy[@]}"
elapsed=$(($(date +%s) - started))

results="$scratch/all.tsv"
cat "$scratch"/results/*.tsv | sort -t$'\t' -k1,1 -k2,2 -k3,3n >"$results"
[ -z "$tsv_out" ] || {
  printf 'file\tprogram\toption\tbytes_in\tbytes_out\tcompress_s\tdecompress_s\tpeak_mib\tsummary_mb\tstatus\n' >"$tsv_out"
  cat "$results" >>"$tsv_out"
}

echo "# Corpus round trips"
echo
echo "Corpus \`${corpus%/}\` (${#files[@]} files), options ${options}, commit" \
  "$(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null || echo unknown)," \
  "$(nproc) cores, $jobs jobs (option 9: $heavy_jobs), ${elapsed} s in all."
echo
echo "## Round trips"
echo
echo "| file | program | option | bytes in | bytes out | bits/byte | compress s | MB/s | decompress s | MB/s | peak MiB | summary MB | result |"
echo "|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
awk -F'\t' '
  function rate(bytes, seconds) { return (seconds == "-" || seconds == 0) ? "-" : sprintf("%.2f", bytes / 1e6 / seconds) }
  {
    bpb = ($4 > 0 && $5 > 0) ? sprintf("%.3f", 8 * $5 / $4) : "-"
    printf "| %s | %s | %s | %d | %d | %s | %s | %s | %s | %s | %d | %s | %s |\n", $1, $2, $3, $4, $5, bpb, $6, rate($4, $6), $7, rate($4, $7), $8, $9, $10
  }' "$results"

echo
echo "## Pass/fail"
echo
header="| file |" rule="|---|"
for program in zarvo-a zarvo-b; do
  for option in "${option_list[@]}"; do header+=" ${program#zarvo-}$option |"; rule+=":---:|"; done
done
echo "$header"
echo "$rule"
awk -F'\t' -v columns="${option_list[*]}" '
  BEGIN { n = split(columns, option, " ") }
  { cell[$1, $2, $3] = ($10 == "pass") ? "pass" : "**FAIL**"; if (!($1 in seen)) { seen[$1] = 1; order[++files] = $1 } }
  END {
    for (f = 1; f <= files; f++) {
      line = "| " order[f] " |"
      for (p = 1; p <= 2; p++) for (o = 1; o <= n; o++) {
        key = order[f] SUBSEP "zarvo-" (p == 1 ? "a" : "b") SUBSEP option[o]
        line = line " " ((key in cell) ? cell[key] : "missing") " |"
      }
      print line
    }
  }' "$results"

echo
echo "## Totals"
echo
echo "| program | option | bytes in | bytes out | bits/byte | compress MB/s | decompress MB/s |"
echo "|---|---|---:|---:|---:|---:|---:|"
awk -F'\t' '
  function ratio(a, b, scale) { return b > 0 ? sprintf("%.3f", scale * a / b) : "-" }
  $10 == "pass" { key = $2 "\t" $3; bin[key] += $4; bout[key] += $5; cs[key] += $6; ds[key] += $7 }
  END {
    for (key in bin) {
      split(key, k, "\t")
      printf "| %s | %s | %d | %d | %s | %s | %s |\n", k[1], k[2], bin[key], bout[key], ratio(8 * bout[key], bin[key], 1),
        ratio(bin[key], cs[key], 1e-6), ratio(bin[key], ds[key], 1e-6)
    }
  }' "$results" | sort

expected=$((${#files[@]} * 2 * ${#option_list[@]}))
passed=$(awk -F'\t' '$10 == "pass"' "$results" | wc -l)
failed=$((expected - passed))
echo
if [ "$failed" -gt 0 ]; then
  echo "Failures:"
  awk -F'\t' '$10 != "pass" { printf "- %s %s option %s: %s\n", $1, $2, $3, $10 }' "$results"
  echo
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
