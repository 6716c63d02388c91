#!/usr/bin/env bash
# Runs every fuzz target of a ZARVO_FUZZ=ON build at the same time, one process each, for a
# bounded time, and fails if any of them finds a crash, a sanitizer report, a leak or a slow
# input. Usage: run_fuzzers.sh BUILD_DIR SECONDS [WORK_DIR]
# WORK_DIR (a new temporary folder by default) receives per target the corpus grown from the
# committed seeds, the inputs of any fault (artifacts/) and libFuzzer's log; the committed seeds
# are only read.
set -euo pipefail
build=$(cd "${1:?usage: run_fuzzers.sh BUILD_DIR SECONDS [WORK_DIR]}" && pwd)
seconds=${2:?usage: run_fuzzers.sh BUILD_DIR SECONDS [WORK_DIR]}
work=${3:-$(mktemp -d)}
mkdir -p "$work"
work=$(cd "$work" && pwd)
seeds="$(cd "$(dirname "$0")" && pwd)/corpus"
targets=(decompress_a decompress_b roundtrip_a roundtrip_b header frame_decode frame_incremental frame_records
  frame_stream push_contract)

# Round-trip inputs run past the 4096-byte first block; a header is 8 bytes; a call sequence
# holds at most 64 calls of a few bytes each.
max_len_of() {
  case $1 in
    roundtrip_*) echo 8192 ;;
    header) echo 64 ;;
    frame_*) echo 16384 ;;
    push_contract) echo 512 ;;
    *) echo 4096 ;;
  esac
}

pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' INT TERM
for target in "${targets[@]}"; do
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  "$build/tests/fuzz/zarvo_fuzz_$target" -max_total_time="$seconds" -max_len="$(max_len_of "$target")" \
    -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/$target/artifacts/" \
    "$work/$target/corpus" "$seeds/$target" >"$work/$target/log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
  # The last status line: executions, coverage (cov: edges, ft: features), corpus, exec/s.
  last=$(grep -E '^#[0-9]+' "$work/$target/log" | tail -n 1 || true)
  echo "$target: $result  $last"
  if [ "$result" = FAILED ]; then
    tail -n 80 "$work/$target/log"
    ls -l "$work/$target/artifacts"
  fi
done
echo "logs, corpora and artifacts: $work"
exit $status
