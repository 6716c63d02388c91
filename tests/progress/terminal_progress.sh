#!/bin/sh
# The progress line as a user sees it, on an input just over the size from which it is shown:
#   terminal    on a pseudo-terminal, compressing and decompressing: every draw is a carriage
#               return, an erase and a well-formed line, and the last erase precedes the summary
#   pipe        standard error to a pipe, then to a file: nothing is written there
#   background  a background job of a shell with job control, on a terminal with tostop set:
#               nothing is drawn, and the job is not stopped for writing to the terminal
#   interrupt   SIGINT, then SIGTERM, once the line is drawn: the line is erased, and the run ends
#               by the signal (status 130, 143 in the shell)
# Usage: terminal_progress.sh MODE PROGRAM WORK_DIR. Exit status 77: skipped, a tool is missing.
set -eu

mode=$1 program=$2 work=$3

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {
  command -v "$1" >/dev/null 2>&1 || { echo "$1 not found: skipped"; exit 77; }
}

rm -rf "$work"
mkdir -p "$work"
cd "$work"
# 4 MiB + 128 KiB: two reports of the byte loop beyond the threshold of 4 MiB.
size=4325376
head -c "$size" /dev/zero >input

esc=$(printf '\033')
cr=$(printf '\r')
summary='[0-9]+ -> [0-9]+ in [0-9]+\.[0-9]{3} sec\. using 9 MB memory'
progress=' *[0-9]+%  [0-9]+\.[0-9] of [0-9]+\.[0-9] MB  [0-9]+\.[0-9]{2} MB/s  ([0-9]+:[0-9]{2}(:[0-9]{2})?|--:--) left'

# Runs a command line on a new pseudo-terminal; its output (both streams) goes to the file $1.
on_terminal() {
  transcript=$1
  shift
  script -qfec "$*" /dev/null >"$transcript" </dev/null
}

# The transcript split at carriage returns, empty pieces dropped: each piece but the last is one
# draw of the line, erase sequence first; the last is the summary.
check_transcript() {
  transcript=$1
  tr '\r' '\n' <"$transcript" | grep -v '^$' >pieces || fail "empty transcript"
  last=$(tail -n 1 pieces)
  sed '$d' pieces >draws
  if grep -vqE "^$esc\\[K$progress\$" draws; then
    fail "malformed progress output: $(grep -vE "^$esc\\[K$progress\$" draws | od -c | head)"
  fi
  # Once a line was drawn, the summary follows its erase; with none, there is nothing to erase.
  erase=
  [ ! -s draws ] || erase="$esc\\[K"
  printf '%s\n' "$last" | grep -qE "^$erase$summary\$" ||
    fail "the summary does not end the transcript as it should: $(od -c "$transcript" | tail -5)"
  # A run of half a second or more has been drawn at least once (redrawn every 250 ms).
  tenths=$(printf '%s\n' "$last" | awk '{ for (i = 1; i < NF; i++) if ($i == "in") print int($(i + 1) * 10) }')
  if [ "$tenths" -ge 5 ] && [ ! -s draws ]; then
    fail "no progress line in a run of $tenths tenths of a second"
  fi
  echo "$(wc -l <draws | tr -d ' ') progress draws, then the summary"
}

case $mode in
terminal)
  need script
  on_terminal compress.log "'$program' 0 input packed"
  check_transcript compress.log
  on_terminal decompress.log "'$program' d packed restored"
  check_transcript decompress.log
  cmp input restored || fail "not restored"
  ;;

pipe)
  # Standard error into a pipe when compressing, into a file when decompressing.
  { "$program" 0 input packed 2>&1 >compress.out | cat >compress.err; } || fail "compression failed"
  "$program" d packed restored >decompress.out 2>decompress.err || fail "decompression failed"
  for run in compress decompress; do
    [ ! -s $run.err ] || fail "$run wrote to standard error: $(od -c $run.err | head -3)"
    grep -qE "^$summary\$" $run.out || fail "$run summary: $(cat $run.out)"
  done
  cmp input restored || fail "not restored"
  ;;

background)
  need script
  need bash
  need timeout
  # With tostop, a background job that writes to the terminal is stopped; wait then returns
  # 128 + SIGTTOU, and the job is killed so that the test ends.
  cat >job.sh <<'JOB'
set -m
stty tostop
"$PROGRAM" 0 input packed >summary &
wait $!
status=$?
[ $status -eq 0 ] || kill -9 %1
echo "job status $status"
JOB
  PROGRAM=$program timeout 120 script -qfec "bash job.sh" /dev/null >background.log </dev/null ||
    fail "the session failed: $(cat background.log)"
  grep -q "job status 0" background.log || fail "the background job did not finish: $(cat background.log)"
  if grep -q "$esc" background.log; then
    fail "a background job drew on the terminal: $(od -c background.log | head)"
  fi
  grep -qE "^$summary\$" summary || fail "summary: $(cat summary)"
  ;;

interrupt)
  need script
  need timeout
  need truncate
  # A sparse 64 MiB: the run takes far longer than its first draw and costs no disk.
  rm -f input
  truncate -s 64M input
  cat >job.sh <<'JOB'
sh -c 'echo $$ >pid; exec "$PROGRAM" 0 input packed'
echo "status $?"
JOB
  for signal in INT TERM; do
    case $signal in INT) status=130 ;; TERM) status=143 ;; esac
    rm -f pid "$signal.log"
    PROGRAM=$program timeout 120 script -qfec "sh job.sh" /dev/null >"$signal.log" </dev/null &
    session=$!
    tries=0
    until grep -q 'MB/s' "$signal.log" 2>/dev/null; do
      tries=$((tries + 1))
      [ $tries -le 600 ] || { kill $session; fail "no progress line within a minute"; }
      sleep 0.1
    done
    kill -s "$signal" "$(cat pid)"
    wait $session || fail "the session failed: $(od -c "$signal.log" | tail -5)"
    # After the last draw: an erase first, then the shell's words alone (dash says "Terminated"
    # for SIGTERM), ending with the status.
    tr '\r' '\n' <"$signal.log" | grep -v '^$' >pieces
    last_draw=$(grep -n 'MB/s' pieces | tail -n 1 | cut -d: -f1)
    sed "1,${last_draw}d" pieces >after
    head -n 1 after | grep -q "^$esc\\[K" || fail "SIG$signal left the progress line: $(od -c "$signal.log" | tail -5)"
    [ "$(tail -n 1 after | sed "s/^$esc\\[K//")" = "status $status" ] || fail "SIG$signal: $(od -c "$signal.log" | tail -5)"
    echo "SIG$signal: line erased, status $status"
  done
  rm -f input packed
  ;;

*)
  fail "unknown mode $mode"
  ;;
esac
