#!/bin/sh
# The zarvo program as a user runs it, one CTest test per case; each runs in a fresh folder.
#   options     --help, --version, usage errors, bounds of sizes and counts, grouped options, --
#   files       FILE -> FILE.zv and back, several files, -o, -c, --rm, overwriting, -f, the
#               warnings (status 2) for links, folders, suffixes, and the hint for "zarvo 6 in out"
#   streams     standard input and output, "-", concatenated frames, -dc of several files
#   tar         tar -I zarvo both ways on a tree with a link, empty files and a name with spaces
#   metadata    mode and times copied to the output, owner too when run as root
#   terminal    compressed data neither written to nor read from a terminal (a pseudo-terminal)
#   signals     SIGINT and SIGTERM during a large run: no output, no temporary file, input intact
#   sparse      runs of zeros restored as holes in a file, written with --no-sparse and to stdout
#   changes     --rm on an input that grows, is rewritten or replaced during the run: kept, no output
#   check       -t and -l on good, damaged and plain files; damage named with block and offset,
#               and what -dc writes of a damaged block, with and without --verified-output
#   plain       files of zarvo-a and zarvo-b restored with the right --profile, refused without
#   threads     the same framed bytes from -T1 and -T8; --memlimit below one thread's need; the
#               summary's threads and memory, compressing and restoring
#   range       --range: parts of the contents across blocks and frames, its refusals, damage met
# Usage: zarvo_cli.sh CASE ZARVO ZARVO_A ZARVO_B WORK_DIR. Exit status 77: skipped.
set -u
# A developer's own defaults must not reach the program under test.
unset ZARVO_OPT

case_name=$1 zarvo=$2 zarvo_a=$3 zarvo_b=$4 work=$5
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

need() {
  command -v "$1" >/dev/null 2>&1 || { echo "$1 not found: skipped"; exit 77; }
}

rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

# z ARGS...: runs zarvo; $status, and the files out and err hold what it printed.
z() {
  "$zarvo" "$@" >out 2>err
  status=$?
}

# expect STATUS 'STDERR' ['STDOUT']: the last run's status and both streams, exactly.
expect() {
  [ "$status" = "$1" ] || fail "zarvo $last: status $status, expected $1 (stderr: $(cat err))"
  [ "$(cat err)" = "$2" ] || fail "zarvo $last: stderr is '$(cat err)', expected '$2'"
  if [ $# -ge 3 ]; then
    [ "$(cat out)" = "$3" ] || fail "zarvo $last: stdout is '$(cat out)', expected '$3'"
  fi
}

# run STATUS 'STDERR' ARGS...: z and expect, with an empty standard output.
run() {
  want_status=$1 want_err=$2
  shift 2
  last="$*"
  z "$@"
  expect "$want_status" "$want_err" ""
}

exists() { [ -e "$1" ] || [ -L "$1" ] || fail "$1 does not exist"; }
absent() { [ ! -e "$1" ] && [ ! -L "$1" ] || fail "$1 exists"; }
same() { cmp -s "$1" "$2" || fail "$1 and $2 differ"; }
# No temporary output is left in the folder: only the names given are there.
only_files() {
  listed=$(ls -A | grep -v -x -e out -e err | tr '\n' ' ')
  [ "$listed" = "$* " ] || fail "files are '$listed', expected '$* '"
}

# Text that compresses well and some bytes that do not.
make_inputs() {
  i=0
  : >text
  while [ $i -lt 300 ]; do
    echo "line $i of a text that repeats itself with small changes, $((i * 7 % 13))" >>text
    i=$((i + 1))
  done
  head -c 20000 /dev/urandom >binary
}

case $case_name in
options)
  z --version
  [ "$(cat out)" = "zarvo ${ZARVO_VERSION:-}" ] || [ -z "${ZARVO_VERSION:-}" ] || fail "--version: $(cat out)"
  for help in -h --help; do
    z $help
    [ $status -eq 0 ] || fail "$help: status $status"
    grep -q '^Usage: zarvo \[OPTION\]... \[FILE\]...$' out || fail "$help: no usage line"
    grep -q '4096 (4 KiB) .. 2147483646' out || fail "$help does not give the block size's bounds"
    [ ! -s err ] || fail "$help wrote to standard error"
  done
  try="Try 'zarvo --help' for more information."
  run 1 "zarvo: invalid option -- 'x'
$try" -x
  run 1 "zarvo: unrecognized option '--bogus'
$try" --bogus
  run 1 "zarvo: option requires an argument -- 'o'
$try" -o
  run 1 "zarvo: option '--threads' requires an argument
$try" --threads
  run 1 "zarvo: option '--keep' doesn't allow an argument
$try" --keep=1
  # An abbreviation of several long options names them all.
  run 1 "zarvo: option '--s' is ambiguous; possibilities: '--stdout' '--suffix' '--sparse'
$try" --s
  run 1 "zarvo: option '--no' is ambiguous; possibilities: '--no-sparse' '--no-progress'
$try" --no
  # A size out of bounds is a range error; one that is not a size, a parse error.
  run 1 "zarvo: 4095: block size must be from 4096 to 2147483646 bytes" --block-size=4095
  run 1 "zarvo: 2GiB: block size must be from 4096 to 2147483646 bytes" --block-size=2GiB
  run 1 "zarvo: 99999999999999999999999: block size must be from 4096 to 2147483646 bytes" \
    --block-size=99999999999999999999999
  forms="a number of bytes, or one followed by KiB, MiB or GiB (also k, M, G)"
  for size in 4Kib 4KiBB 1.5M 1T 1e6 0x10 k -1 ""; do
    run 1 "zarvo: $size: not a size: $forms" --block-size="$size"
    run 1 "zarvo: $size: not a size: $forms, or a share of physical memory (as 50%)" -M "$size"
  done
  for share in 0% 101% 1.5% %; do
    run 1 "zarvo: $share: memory limit must be from 1% to 100% of physical memory" --memlimit=$share
  done
  run 1 "zarvo: 4097: threads must be a number from 0 to 4096" -T 4097
  run 1 "zarvo: -1: threads must be a number from 0 to 4096" --threads=-1
  run 1 "zarvo: c: profile must be a or b" --profile=c
  run 1 "zarvo: 0: memory limit must be a size above 0 (as 512MiB)" --memlimit=0
  run 1 "zarvo: -o takes one input file, not 2" -o x a b
  # Every spelling of the sizes, as -l reads the block size back.
  make_inputs
  for pair in 4096:4KiB 4k:4KiB 4K:4KiB 4Ki:4KiB 4KiB:4KiB 4kB:4KiB 4KB:4KiB 12288:12KiB 5000:5000 \
      1m:1MiB 1M:1MiB 1Mi:1MiB 1MiB:1MiB 1MB:1MiB 1g:1024MiB 1Gi:1024MiB 1GiB:1024MiB 2147483646:2147483646; do
    size=${pair%%:*} shown=$(echo "${pair#*:}" | sed 's/\([0-9]\)\([KM]\)/\1 \2/')
    run 0 "" -1 -f --block-size=$size text
    z -l text.zv
    sed -n 2p out | grep -q " $shown  *XXH3-64 " || fail "--block-size=$size: $(sed -n 2p out)"
  done
  z -dc text.zv
  [ $status -eq 0 ] && cmp -s out text || fail "the last block size did not restore"
  # A share of physical memory: the limit the refusal names is that share.
  mem_kib=$(awk '/^MemTotal:/ { print $2 }' /proc/meminfo)
  share_mib=$((mem_kib * 1024 / 100 * 2 / 1048576))
  if [ -n "$mem_kib" ] && [ $share_mib -lt 1000 ]; then
    run 1 "zarvo: text: memory limit too low: one thread needs 1583 MiB, --memlimit allows $share_mib MiB" \
      -9 -c -M 2% text
  fi
  run 0 "" -1 -f -M 50% text
  run 0 "" -1 -f -M 100MiB text
  # -q silences warnings, -qq errors as well; the status still tells.
  run 1 "zarvo: missing: No such file or directory" -q missing
  run 1 "" -qq missing
  run 1 "" -qq -T 5000
  mkdir folder
  run 2 "" -q folder
  # Defaults from the environment: options only, and the command line wins.
  export ZARVO_OPT="-1  --block-size=4KiB	-f"
  run 0 "" text
  z -l text.zv
  sed -n 2p out | grep -qE ' a +1 4 KiB ' || fail "ZARVO_OPT: $(sed -n 2p out)"
  run 0 "" -3 --block-size=8KiB text
  z -l text.zv
  sed -n 2p out | grep -qE ' a +3 8 KiB ' || fail "ZARVO_OPT and the command line: $(sed -n 2p out)"
  export ZARVO_OPT="-T2 notes"
  run 1 "zarvo: ZARVO_OPT: 'notes' is not an option: ZARVO_OPT takes options only
$try" text
  export ZARVO_OPT="--bogus"
  run 1 "zarvo: ZARVO_OPT: unrecognized option '--bogus'
$try" text
  export ZARVO_OPT="-T 5000"
  run 1 "zarvo: ZARVO_OPT: 5000: threads must be a number from 0 to 4096" text
  export ZARVO_OPT=" "
  run 0 "" -f text
  unset ZARVO_OPT
  # Grouped short options, an option after a file, and -- before a file named like an option.
  cp text ./-v
  run 0 "" -1kf -T2 -- -v
  exists ./-v.zv
  z -dc -- -v.zv
  [ $status -eq 0 ] && cmp -s out ./-v || fail "-dc -- -v.zv did not restore"
  run 0 "" text -1f
  # The last of -d and -z counts.
  run 0 "" -dz -1f text
  z -dc text.zv
  [ $status -eq 0 ] && cmp -s out text || fail "-dz did not compress"
  last="-dcq1 text.zv"
  z -dcq1 text.zv
  [ $status -eq 0 ] && cmp -s out text || fail "-dcq1 did not restore"
  ;;

files)
  make_inputs
  # Compress two files, inputs kept; restore them beside with -f, and elsewhere with -o.
  run 0 "" -1 text binary
  exists text.zv
  exists binary.zv
  exists text
  mv text text.orig
  mv binary binary.orig
  run 0 "" -d text.zv binary.zv
  same text text.orig
  same binary binary.orig
  run 1 "zarvo: text: File exists (-f overwrites it)" -d text.zv
  run 1 "zarvo: text.zv: File exists (-f overwrites it)" text
  same text text.orig
  run 0 "" -df text.zv
  same text text.orig
  run 0 "" -d -o restored text.zv
  same restored text.orig
  run 1 "zarvo: restored: File exists (-f overwrites it)" -d -o restored text.zv
  run 1 "zarvo: text.zv: input and output are the same file" -df -o text.zv text.zv
  exists text.zv
  # --rm removes the input after a success only.
  cp text.orig gone
  run 0 "" --rm -2 gone
  absent gone
  run 0 "" -d --rm gone.zv
  absent gone.zv
  same gone text.orig
  # Warnings: status 2, the other files still done; -q keeps them silent.
  mkdir folder
  ln -s text.orig link
  rm -f text.zv
  cp text.orig packed.zv
  run 2 "zarvo: folder: is a directory, skipped
zarvo: link: is a symbolic link, skipped (-f follows it)
zarvo: packed.zv: already has the .zv suffix, skipped (-f compresses it)" -1 folder link packed.zv text
  exists text.zv
  absent packed.zv.zv
  absent link.zv
  run 2 "" -q -1 link
  run 2 "zarvo: text.orig: unknown suffix, skipped (not .zv or .tzv; -o FILE names the output, -S .SUF the suffix)" \
    -d text.orig
  mkfifo fifo
  run 2 "zarvo: fifo: is not a regular file, skipped (-f reads it)" -1 fifo
  run 0 "" -1f link
  exists link.zv
  [ ! -L link.zv ] || fail "link.zv is a link"
  # An error outweighs a warning; a missing file is an error, with a hint for the plain form.
  run 1 "zarvo: folder: is a directory, skipped
zarvo: missing: No such file or directory" folder missing
  run 1 "zarvo: 6: No such file or directory (\"zarvo N input output\" and \"zarvo d input output\" are the form of zarvo-a and zarvo-b; zarvo takes -N, -d, -c and -o FILE)
zarvo: missing: No such file or directory" 6 missing
  run 1 "zarvo: d: No such file or directory (\"zarvo N input output\" and \"zarvo d input output\" are the form of zarvo-a and zarvo-b; zarvo takes -N, -d, -c and -o FILE)" d
  # An output that cannot be made: nothing is left, the input untouched.
  mkdir locked
  cp text.orig locked/in
  chmod 555 locked
  if [ "$(id -u)" != 0 ]; then
    run 1 "zarvo: locked/in.zv: Permission denied" -1 locked/in
  fi
  chmod 755 locked
  # A device as output is written in place.
  run 0 "" -1 -o /dev/null text.orig
  # -S names the suffix written and read; .tzv restores to .tar; a name with no known suffix is
  # restored to standard output, and to a file with -o or -S.
  mkdir suffixes
  cd suffixes
  cp ../text.orig notes
  run 0 "" -1 -S .zarvo notes
  only_files notes notes.zarvo
  run 2 "zarvo: notes.zarvo: unknown suffix, skipped (not .zv or .tzv; -o FILE names the output, -S .SUF the suffix)" \
    -d notes.zarvo
  z -dc notes.zarvo
  expect 0 ""
  same out notes
  rm notes
  run 0 "" -d -S .zarvo notes.zarvo
  same notes ../text.orig
  run 2 "zarvo: notes.zarvo: already has the .zarvo suffix, skipped (-f compresses it)" -S .zarvo notes.zarvo
  run 2 "zarvo: notes.zarvo: unknown suffix, skipped (not .x, .zv or .tzv; -o FILE names the output, -S .SUF the suffix)" \
    -d -S .x notes.zarvo
  mv notes.zarvo archive.tzv
  run 2 "zarvo: archive.tzv: already has the .tzv suffix, skipped (-f compresses it)" archive.tzv
  run 0 "" -d archive.tzv
  same archive.tar ../text.orig
  # A suffix of the format is still known beside the one given; the longest match counts.
  mv archive.tzv archive.zv
  run 0 "" -d -S v archive.zv
  same archive ../text.orig
  # The suffix given is only stripped, even where it is .tzv.
  cp archive.zv own.tzv
  run 0 "" -d -S .tzv own.tzv
  same own ../text.orig
  run 1 "zarvo: 'a/b': a suffix must not be empty nor hold a /" -S a/b notes
  run 1 "zarvo: '': a suffix must not be empty nor hold a /" --suffix= notes
  # The program's own name: zvcat is zarvo -dc, unzarvo is zarvo -d.
  ln -s "$zarvo" zvcat
  ln -s "$zarvo" unzarvo
  "$zarvo" -1 -o both.zv notes
  ./zvcat both.zv >out 2>err || fail "zvcat: $(cat err)"
  same out notes
  ./zvcat <both.zv >out 2>err || fail "zvcat from standard input: $(cat err)"
  same out notes
  mv notes notes.orig
  ./unzarvo both.zv 2>err || fail "unzarvo: $(cat err)"
  same both notes.orig
  exists both.zv
  ./unzarvo -c both.zv >out 2>err || fail "unzarvo -c: $(cat err)"
  same out notes.orig
  cd ..
  # Names up to the folder's limit (255 bytes here): the temporary name must fit as well.
  mkdir long
  cd long
  for length in 245 249 252; do
    name=$(printf "%${length}s" "" | tr ' ' n)
    cp ../text.orig "$name"
    run 0 "" -1 --rm "$name"
    exists "$name.zv"
    run 0 "" -d --rm "$name.zv"
    same "$name" ../text.orig
    rm -f "$name"
  done
  # A name whose output does not fit is refused before anything is written.
  name=$(printf "%253s" "" | tr ' ' n)
  cp ../text.orig "$name"
  run 1 "zarvo: $name.zv: File name too long" -1 "$name"
  only_files "$name"
  cd ..
  ;;

streams)
  make_inputs
  last="-1 < text"
  "$zarvo" -1 <text >text.zv 2>err
  status=$?
  expect 0 ""
  "$zarvo" -d <text.zv >restored 2>err
  status=$?
  expect 0 ""
  same restored text
  # "-" is standard input; -c keeps the input and writes standard output.
  "$zarvo" -1 - <binary >binary.zv 2>err
  status=$?
  expect 0 ""
  z -dc binary.zv
  expect 0 ""
  same out binary
  z -c -1 text
  expect 0 ""
  same out text.zv
  # Frames back to back are one stream; -dc of several files concatenates them.
  cat text.zv binary.zv >both.zv
  cat text binary >both
  "$zarvo" -d <both.zv >restored 2>err
  status=$?
  expect 0 ""
  same restored both
  z -dc text.zv binary.zv
  expect 0 ""
  same out both
  z -t both.zv
  expect 0 "" ""
  # Not a zarvo file, from a pipe; garbage after a frame.
  echo "just text" | "$zarvo" -d >restored 2>err
  status=$?
  expect 1 "zarvo: (stdin): Not a zarvo file"
  cat text.zv binary >trailing.zv
  z -t trailing.zv
  [ $status -eq 1 ] || fail "-t with trailing bytes: status $status"
  grep -q '^zarvo: trailing.zv: .*trailing bytes' err || fail "-t with trailing bytes: $(cat err)"
  # Empty input: a frame of its own, restored empty.
  : >empty
  run 0 "" -1 empty
  [ "$(wc -c <empty.zv)" -eq 57 ] || fail "the frame of an empty file is $(wc -c <empty.zv) bytes"
  z -dc empty.zv
  expect 0 "" ""
  ;;

tar)
  need tar
  mkdir -p tree/sub "tree/with space"
  cp "$zarvo" tree/sub/program
  : >tree/empty
  : >"tree/with space/empty file"
  echo "a file with spaces in its name" >"tree/with space/some notes.txt"
  ln -s ../empty tree/sub/link
  export PATH="$(dirname "$zarvo"):$PATH"
  tar -I zarvo -cf tree.tar.zv tree 2>err || fail "tar -I zarvo -c: $(cat err)"
  "$zarvo" -t tree.tar.zv 2>err || fail "the archive does not test: $(cat err)"
  mkdir x1 x2
  tar -I zarvo -xf tree.tar.zv -C x1 2>err || fail "tar -I zarvo -x: $(cat err)"
  tar --use-compress-program=zarvo -xf tree.tar.zv -C x2 2>err || fail "tar --use-compress-program: $(cat err)"
  for dir in x1 x2; do
    diff -r --no-dereference tree $dir/tree >/dev/null || fail "$dir differs from the tree"
    [ "$(readlink $dir/tree/sub/link)" = ../empty ] || fail "$dir: the link is not a link to ../empty"
    [ -f "$dir/tree/with space/empty file" ] && [ ! -s "$dir/tree/with space/empty file" ] ||
      fail "$dir: the empty file with spaces"
  done
  # Capped from the environment: tar runs zarvo with the options of ZARVO_OPT.
  ZARVO_OPT="-1 --block-size=4KiB" tar -I zarvo -cf capped.tar.zv tree 2>err || fail "ZARVO_OPT with tar: $(cat err)"
  "$zarvo" -l capped.tar.zv >out 2>err
  sed -n 2p out | grep -qE ' a +1 4 KiB ' || fail "ZARVO_OPT did not reach zarvo under tar: $(cat out err)"
  # The other way round, through a pipe both ways.
  tar -cf - tree | "$zarvo" -1 >piped.tar.zv || fail "tar | zarvo"
  mkdir x3
  "$zarvo" -dc piped.tar.zv | tar -xf - -C x3 || fail "zarvo -dc | tar"
  diff -r --no-dereference tree x3/tree >/dev/null || fail "x3 differs from the tree"
  ;;

metadata)
  make_inputs
  chmod 640 text
  touch -d '2001-02-03 04:05:06.123456789' text
  run 0 "" -1 text
  [ "$(stat -c %a text.zv)" = 640 ] || fail "mode of text.zv: $(stat -c %a text.zv)"
  [ "$(stat -c %Y.%y text.zv)" = "$(stat -c %Y.%y text)" ] || fail "time of text.zv: $(stat -c %y text.zv)"
  mv text text.orig
  chmod 604 text.zv
  touch -d '2002-03-04 05:06:07' text.zv
  run 0 "" -d text.zv
  [ "$(stat -c %a text)" = 604 ] || fail "mode of text: $(stat -c %a text)"
  [ "$(stat -c %Y text)" = "$(stat -c %Y text.zv)" ] || fail "time of text: $(stat -c %y text)"
  if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
    chown nobody binary
    run 0 "" -1 binary
    [ "$(stat -c %U binary.zv)" = nobody ] || fail "owner of binary.zv: $(stat -c %U binary.zv)"
  fi
  # From standard input: a new file's mode.
  umask 022
  "$zarvo" -1 -o piped.zv <text.orig 2>err || fail "-o from standard input: $(cat err)"
  [ "$(stat -c %a piped.zv)" = 644 ] || fail "mode of piped.zv: $(stat -c %a piped.zv)"
  ;;

terminal)
  need script
  make_inputs
  "$zarvo" -1 text || fail "compressing text"
  # Standard output on a pseudo-terminal: refused; standard input on one: refused, without -f.
  script -qfec "'$zarvo' -c text; echo status \$?" /dev/null </dev/null >tty.log
  grep -q 'zarvo: (stdout): compressed data not written to a terminal (-f writes it)' tty.log ||
    fail "compressed data written to a terminal: $(od -c tty.log | head -3)"
  grep -q 'status 1' tty.log || fail "status on a terminal: $(cat tty.log)"
  script -qfec "'$zarvo' -d; echo status \$?" /dev/null </dev/null >tty.log
  grep -q 'zarvo: (stdin): compressed data not read from a terminal (-f reads it)' tty.log ||
    fail "compressed data read from a terminal: $(cat tty.log)"
  grep -q 'status 1' tty.log || fail "status on a terminal: $(cat tty.log)"
  # Decompressed data may go to a terminal.
  script -qfec "'$zarvo' -dc text.zv; echo status \$?" /dev/null </dev/null >tty.log
  grep -q 'status 0' tty.log || fail "decompressing to a terminal: $(tail -2 tty.log)"
  grep -q 'line 299 of a text' tty.log || fail "decompressing to a terminal: $(tail -2 tty.log)"
  # The progress line on a terminal: each draw after a carriage return and an erase, the last
  # one erased before the shell goes on; none with --no-progress.
  head -c 9437184 /dev/urandom >large
  esc=$(printf '\033')
  script -qfec "'$zarvo' -0 -T2 large; echo status \$?" /dev/null </dev/null >progress.log
  tr '\r' '\n' <progress.log | grep -v '^$' >pieces
  grep -qE "^$esc\\[K *[0-9]+%  [0-9]+\\.[0-9] of 9\\.0 MB  [0-9]+\\.[0-9]{2} MB/s  ratio [0-9]\\.[0-9]{3}\$" pieces ||
    fail "no progress line: $(od -c progress.log | head -5)"
  [ "$(tail -n 1 pieces)" = "$esc[Kstatus 0" ] || fail "the line was not erased: $(od -c progress.log | tail -3)"
  script -qfec "'$zarvo' -f --no-progress -0 -T2 large; echo status \$?" /dev/null </dev/null >quiet.log
  [ "$(tr -d '\r' <quiet.log)" = "status 0" ] || fail "--no-progress: $(od -c quiet.log | head -3)"
  ;;

signals)
  need timeout
  # A shell without job control starts background jobs with SIGINT ignored, which zarvo then
  # keeps ignored, as it should: env gives the job the default action back.
  env --default-signal=INT true 2>/dev/null || { echo "env --default-signal missing: skipped"; exit 77; }
  # 48 MiB of random bytes: compressing them on two threads takes many seconds.
  head -c 50331648 /dev/urandom >big
  sum=$(cksum <big)
  for signal in INT TERM HUP; do
    case $signal in INT) want=130 ;; TERM) want=143 ;; HUP) want=129 ;; esac
    env --default-signal=INT "$zarvo" -0 -T2 big >out 2>err &
    pid=$!
    tries=0
    # Once the temporary file beside the output exists, the run is under way.
    until ls -A | grep -q '^\.big\.zv\.'; do
      tries=$((tries + 1))
      [ $tries -le 300 ] || { kill $pid; fail "no temporary file within 30 s"; break; }
      sleep 0.1
    done
    sleep 0.3
    kill -s $signal $pid
    wait $pid
    status=$?
    [ $status = $want ] || fail "SIG$signal: status $status, expected $want ($(cat err))"
    only_files big
    [ "$(cksum <big)" = "$sum" ] || fail "SIG$signal changed the input"
  done
  # The same for a decompression.
  "$zarvo" -0 big || fail "compressing big"
  mv big big.orig
  env --default-signal=INT "$zarvo" -d -T2 big.zv >out 2>err &
  pid=$!
  tries=0
  until ls -A | grep -q '^\.big\.'; do
    tries=$((tries + 1))
    [ $tries -le 300 ] || { kill $pid; fail "no temporary file within 30 s"; break; }
    sleep 0.1
  done
  kill -s INT $pid
  wait $pid
  status=$?
  [ $status = 130 ] || fail "SIGINT of -d: status $status"
  only_files big.orig big.zv
  # SIGKILL leaves the temporary file: the next run on that output says so before it reads
  # anything, and -f replaces it.
  mv big.orig big
  rm big.zv
  # wait_for_temporary PID: until the run has made its temporary file.
  wait_for_temporary() {
    tries=0
    until [ -e .big.zv.zarvo-tmp ]; do
      tries=$((tries + 1))
      [ $tries -le 300 ] || { kill "$1"; fail "no temporary file within 30 s"; break; }
      sleep 0.1
    done
  }
  "$zarvo" -0 -T2 big >out 2>err &
  pid=$!
  wait_for_temporary $pid
  kill -s KILL $pid
  wait $pid
  only_files .big.zv.zarvo-tmp big
  run 1 "zarvo: big.zv: .big.zv.zarvo-tmp is left from a run that did not end (-f replaces it)" -0 big
  only_files .big.zv.zarvo-tmp big
  # A run under way holds its temporary file: another run on the same output, even with -f,
  # leaves it alone.
  rm .big.zv.zarvo-tmp
  "$zarvo" -0 -T2 big >out 2>err &
  pid=$!
  wait_for_temporary $pid
  kill -s STOP $pid
  run 1 "zarvo: big.zv: another run is writing it (.big.zv.zarvo-tmp)" -0 -f big
  kill -s TERM $pid
  kill -s CONT $pid
  wait $pid
  status=$?
  [ $status = 143 ] || fail "SIGTERM of the first run: status $status"
  only_files big
  # -f replaces a leftover (here made by hand: a file with the name that no run holds).
  head -c 1000 big >small
  : >.small.zv.zarvo-tmp
  run 1 "zarvo: small.zv: .small.zv.zarvo-tmp is left from a run that did not end (-f replaces it)" -0 small
  run 0 "" -0 -f small
  only_files big small small.zv
  z -dc small.zv
  same out small
  ;;

sparse)
  # The file system must keep holes for the sizes on disk to say anything.
  truncate -s 4M probe
  [ "$(stat -c %b probe)" -eq 0 ] || { echo "no holes on this file system: skipped"; exit 77; }
  rm probe
  # Zeros at unaligned offsets between bytes that are not, and zeros at the end.
  head -c 100001 /dev/urandom >holes
  truncate -s 4300000 holes
  head -c 70000 /dev/urandom >>holes
  truncate -s 6000000 holes
  "$zarvo" -0 -T4 --block-size=1MiB holes || fail "compressing holes"
  mv holes holes.orig
  # on_disk FILE: the bytes the file system holds for it.
  on_disk() { echo $(($(stat -c %b "$1") * 512)); }
  run 0 "" -d -T4 holes.zv
  same holes holes.orig
  [ "$(on_disk holes)" -le 262144 ] || fail "restored with $(on_disk holes) bytes on disk"
  rm holes
  run 0 "" -d -T4 --no-sparse holes.zv
  same holes holes.orig
  [ "$(on_disk holes)" -ge 6000000 ] || fail "--no-sparse: $(on_disk holes) bytes on disk"
  rm holes
  "$zarvo" -d -T4 -c holes.zv >holes 2>err || fail "-dc: $(cat err)"
  same holes holes.orig
  [ "$(on_disk holes)" -ge 6000000 ] || fail "standard output: $(on_disk holes) bytes on disk"
  # All zeros: the file is one hole of its size.
  truncate -s 1000000 zeros
  "$zarvo" -0 zeros || fail "compressing zeros"
  run 0 "" -d -f zeros.zv
  [ "$(stat -c %s zeros)" -eq 1000000 ] && cmp -s -n 1000000 zeros /dev/zero || fail "zeros restored wrongly"
  [ "$(on_disk zeros)" -le 4096 ] || fail "zeros restored with $(on_disk zeros) bytes on disk"
  ;;

changes)
  # The run is stopped once its temporary file exists, the input changed, and the run let go on:
  # whether it had read all of the input by then or not, the change must be seen.
  head -c 4194304 /dev/urandom >big
  head -c 1000 /dev/urandom >other
  # during 'MUTATION' ARGS...: runs zarvo ARGS in the background and MUTATION while it is stopped.
  during() {
    mutation=$1
    shift
    last="$* ($mutation)"
    "$zarvo" "$@" >out 2>err &
    pid=$!
    tries=0
    until ls -A | grep -q '^\.big\.'; do
      tries=$((tries + 1))
      [ $tries -le 600 ] || { kill $pid; fail "no temporary file within 30 s"; break; }
      sleep 0.05
    done
    kill -s STOP $pid
    eval "$mutation"
    kill -s CONT $pid
    wait $pid
    status=$?
  }
  cp big big.orig
  for mutation in "cat other >>big" "printf X | dd of=big bs=1 seek=5 conv=notrunc 2>/dev/null" \
      "cp other big.new && mv big.new big"; do
    during "$mutation" -0 -T1 --rm big
    expect 1 "zarvo: big: input file changed while compressing" ""
    only_files big big.orig other
    rm -f big.zv
    cp big.orig big
  done
  # Decompressing: a new time on the same bytes, or another file under the name.
  "$zarvo" -0 -T4 big || fail "compressing big"
  mv big big.orig
  cp big.zv big.zv.orig
  for mutation in "touch -d '2001-01-01' big.zv" "cp big.zv big.new && mv big.new big.zv"; do
    during "$mutation" -d -T1 --rm big.zv
    expect 1 "zarvo: big.zv: input file changed while decompressing" ""
    only_files big.orig big.zv big.zv.orig other
    same big.zv big.zv.orig
    rm -f big
    cp big.zv.orig big.zv
  done
  # Unchanged, the input goes.
  run 0 "" -d -T4 --rm big.zv
  only_files big big.orig big.zv.orig other
  same big big.orig
  ;;

check)
  make_inputs
  cat text binary text >several
  run 0 "" -1 --block-size=4KiB several
  run 0 "" -t several.zv
  z -l several.zv
  [ $status -eq 0 ] && [ ! -s err ] || fail "-l: status $status, $(cat err)"
  head -n 1 out | grep -q '^ *Blocks  *Compressed  *Uncompressed  *Ratio  *Profile  *Option  *Block  *Check  *Name$' ||
    fail "-l heading: $(head -n 1 out)"
  size=$(wc -c <several.zv | tr -d ' ')
  total=$(wc -c <several | tr -d ' ')
  sed -n 2p out | grep -qE "^ +[0-9]+ +$size +$total +0\.[0-9]{3} +a +1 +4 KiB +XXH3-64 +several.zv$" ||
    fail "-l row: $(sed -n 2p out)"
  blocks=$(sed -n 2p out | awk '{ print $1 }')
  [ "$blocks" -ge $(((total + 4095) / 4096)) ] || fail "$blocks blocks of 4 KiB for $total bytes"
  z -lv several.zv
  [ "$(grep -c ' block [0-9]* at offset [0-9]*: ' out)" = "$blocks" ] || fail "-lv: $(cat out)"
  grep -q ' block 0 at offset 16: ' out || fail "-lv: block 0 is not at offset 16: $(cat out)"
  # A payload byte changed: -t names the block and its offset, -d leaves no output, status 1.
  cp several.zv damaged.zv
  printf 'X' | dd of=damaged.zv bs=1 seek=5000 conv=notrunc 2>/dev/null
  z -t damaged.zv
  [ $status -eq 1 ] || fail "-t of a damaged file: status $status"
  grep -qE '^zarvo: damaged.zv: block [0-9]+ at offset [0-9]+: ' err || fail "-t of a damaged file: $(cat err)"
  [ ! -s out ] || fail "-t wrote to standard output"
  mv several several.orig
  cp damaged.zv several.zv
  z -d several.zv
  [ $status -eq 1 ] || fail "-d of a damaged file: status $status"
  only_files binary damaged.zv several.orig several.zv text
  # A block record changed: the index does not agree, -l says so with status 1.
  cp several.zv record.zv
  printf '\377' | dd of=record.zv bs=1 seek=17 conv=notrunc 2>/dev/null
  z -l record.zv
  [ $status -eq 1 ] || fail "-l of a damaged record: status $status"
  [ "$(cat err)" = "zarvo: record.zv: block 0 at offset 16: record check mismatch" ] ||
    fail "-l of a damaged record: $(cat err)"
  [ "$(wc -l <out)" -eq 1 ] || fail "-l printed a row for a damaged frame: $(cat out)"
  z -t record.zv
  grep -qE '^zarvo: record.zv: block 0 at offset 16: ' err || fail "-t of a damaged record: $(cat err)"
  # -lv names the damaged block and the kind of damage as -t does, here in the second frame too.
  "$zarvo" -1 -c text >text.zv
  cat text.zv record.zv >second.zv
  for damaged in record.zv second.zv; do
    z -t $damaged
    mv err t.err
    z -lv $damaged
    [ $status -eq 1 ] || fail "-lv of $damaged: status $status"
    cmp -s err t.err || fail "-lv of $damaged says '$(cat err)', -t '$(cat t.err)'"
  done
  grep -q "^zarvo: second.zv: block 0 at offset $(($(wc -c <text.zv) + 16)): " err || fail "-lv of second.zv: $(cat err)"
  [ "$(grep -c ' second.zv$' out)" -eq 1 ] && [ "$(grep -c ' block 0 at offset 16: ' out)" -eq 1 ] ||
    fail "-lv of second.zv does not list the first frame: $(cat out)"
  # Several files: a rule and their totals below; a column whose files differ shows "-".
  z -l several.zv text.zv
  [ $status -eq 0 ] || fail "-l of two files: status $status"
  sums=$(sed -n 2,3p out | awk '{ b += $1; c += $2; u += $3 } END { print b, c, u }')
  set -- $sums
  tail -n 2 out | head -n 1 | grep -qx -- '-*' || fail "-l of two files: no rule: $(cat out)"
  tail -n 1 out | grep -qE "^ +$1 +$2 +$3 +0\.[0-9]{3} +a +1 +- +XXH3-64 +2 files$" || fail "-l totals: $(cat out)"
  z -l several.zv
  [ "$(wc -l <out)" -eq 2 ] || fail "-l of one file has totals: $(cat out)"
  # Standard input is refused before the heading.
  last="-l <several.zv"
  "$zarvo" -l <several.zv >out 2>err
  status=$?
  expect 1 "zarvo: (stdin): --list reads a file from its end, not standard input" ""
  run 1 "zarvo: (stdin): --list reads a file from its end, not standard input" -l several.zv -
  # Cut short.
  head -c 3000 several.orig | "$zarvo" -1 | head -c 100 >cut.zv
  z -t cut.zv
  [ $status -eq 1 ] || fail "-t of a cut file: status $status"
  grep -q 'truncated' err || fail "-t of a cut file: $(cat err)"
  # The damage table, on a frame of the text alone (its bytes never change): -t and -d name each
  # damage alike, and so does -l wherever the records show it (it decodes no block, so damage in
  # a block's coded data leaves its row as it is). Inside a frame the records give every block's
  # sizes: a block that does not decode to them is corrupt, and "truncated" is for a file cut short.
  "$zarvo" -1 --block-size=4KiB -c text >table.zv || fail "compressing the table's frame"
  [ "$(wc -c <table.zv)" -eq 1126 ] || fail "the table's frame is $(wc -c <table.zv) bytes, not 1126"
  cp table.zv early.zv && printf 'X' | dd of=early.zv bs=1 seek=300 conv=notrunc 2>/dev/null
  cp table.zv over.zv && printf 'X' | dd of=over.zv bs=1 seek=600 conv=notrunc 2>/dev/null
  cp table.zv record0.zv && printf '\377' | dd of=record0.zv bs=1 seek=17 conv=notrunc 2>/dev/null
  head -c 500 table.zv >cut500.zv
  { cat table.zv; printf 'garbage'; } >garbage.zv
  : >nothing.zv
  # NAME, the message, and "records" where -l sees the damage too.
  while IFS='|' read -r name message listed; do
    for mode in -t -d -l; do
      [ $mode = -l ] && [ "$listed" != records ] && continue
      last="$mode $name.zv"
      z $mode $name.zv
      [ $status -eq 1 ] || fail "$last: status $status"
      [ "$(cat err)" = "zarvo: $name.zv: $message" ] || fail "$last: '$(cat err)', expected '$message'"
    done
    absent "$name"
    if [ "$listed" != records ]; then
      z -l $name.zv
      [ $status -eq 0 ] && [ ! -s err ] || fail "-l $name.zv, whose records hold: status $status, $(cat err)"
    fi
  done <<'TABLE'
early|block 1 at offset 219: corrupt data (coded stream ends early)|
over|block 2 at offset 427: corrupt data (coded stream leaves bytes over)|
record0|block 0 at offset 16: record check mismatch|records
cut500|block 2 at offset 427: compressed data is truncated|records
garbage|trailing bytes after the frame at offset 1126|records
nothing|compressed data is truncated|records
TABLE
  # To standard output, decoding as it goes: what the damaged block decoded is written and the
  # message says so; --verified-output writes the blocks before it alone, and words it as -d does.
  head -c 4096 text >block0
  last="-dc early.zv"
  z -dc early.zv
  expect 1 "zarvo: early.zv: block 1 at offset 219: corrupt data (coded stream ends early) (bytes of the block were already written)"
  written=$(wc -c <out | tr -d ' ')
  [ "$written" -gt 4096 ] && [ "$written" -le 8192 ] || fail "-dc early.zv wrote $written bytes"
  head -c 4096 out | cmp -s - block0 || fail "-dc early.zv: its first block differs"
  last="-dc --verified-output early.zv"
  z -dc --verified-output early.zv
  expect 1 "zarvo: early.zv: block 1 at offset 219: corrupt data (coded stream ends early)"
  cmp -s out block0 || fail "-dc --verified-output early.zv did not write exactly its first block"
  # Plain files: listed as such; -t needs a profile.
  "$zarvo_a" 1 text text.a >/dev/null || fail "zarvo-a"
  z -l text.a
  sed -n 2p out | grep -qE "^ +1 +[0-9]+ +$(wc -c <text | tr -d ' ') +0\.[0-9]{3} +plain +1 +- +none +text.a$" ||
    fail "-l of a plain file: $(cat out)"
  grep -q '^ *plain (profile not recorded): --profile=a or --profile=b restores it$' out ||
    fail "-l does not say the profile is not recorded: $(cat out)"
  run 0 "" -t --profile=a text.a
  z -t text.a
  [ $status -eq 1 ] || fail "-t of a plain file without --profile: status $status"
  grep -q -- '--profile=a' err || fail "-t of a plain file without --profile: $(cat err)"
  ;;

plain)
  make_inputs
  for program in a b; do
    case $program in a) maker=$zarvo_a other=b ;; b) maker=$zarvo_b other=a ;; esac
    "$maker" 2 text "text.$program.zv" >/dev/null || fail "zarvo-$program"
    run 1 "zarvo: text.$program.zv: plain zarvo data records no profile: give --profile=a for a file of zarvo-a, --profile=b for one of zarvo-b" -d "text.$program.zv"
    only_files binary text text.a.zv $( [ $program = b ] && echo text.b.zv )
    run 0 "" -d --profile=$program -o "restored.$program" "text.$program.zv"
    same "restored.$program" text
    z -dc --profile=$other "text.$program.zv"
    cmp -s out text && fail "the other profile restored the file of zarvo-$program"
    rm -f "restored.$program"
  done
  # Framed files of profile b: the frame says so; --profile=b when compressing.
  run 0 "" -1 --profile=b -o text.fb text
  z -l text.fb
  sed -n 2p out | grep -qE ' b +1 ' || fail "-l of a profile b frame: $(cat out)"
  z -dc text.fb
  same out text
  # A frame is read with the profile it records, whatever --profile says.
  z -dc --profile=a text.fb
  expect 0 ""
  same out text
  ;;

threads)
  head -c 300000 /dev/urandom >random
  i=0
  : >text
  while [ $i -lt 4000 ]; do echo "row $i, $((i * i % 97)) and $((i % 13))" >>text; i=$((i + 1)); done
  cat text random text >input
  for option in 0 3; do
    "$zarvo" -$option -T1 --block-size=64KiB -c input >one.zv || fail "-T1"
    "$zarvo" -$option -T8 --block-size=64KiB -c input >eight.zv || fail "-T8"
    "$zarvo" -$option -c input >all.zv || fail "-T0"
    "$zarvo" -$option -c --block-size=64KiB --memlimit=64MiB input >limited.zv || fail "--memlimit"
    cmp one.zv eight.zv || fail "-$option: -T1 and -T8 differ"
    cmp one.zv limited.zv || fail "-$option: --memlimit changed the bytes"
    "$zarvo" -dc -T8 one.zv | cmp - input || fail "-$option: -T8 does not restore"
    "$zarvo" -dc -T1 all.zv | cmp - input || fail "-$option: -T1 does not restore"
  done
  z -9 --memlimit=1MiB -c input
  [ $status -eq 1 ] || fail "--memlimit=1MiB: status $status"
  grep -qE '^zarvo: input: memory limit too low: one thread needs [0-9]+ MiB, --memlimit allows 1 MiB$' err ||
    fail "--memlimit=1MiB: $(cat err)"
  [ ! -s out ] || fail "--memlimit=1MiB wrote data"
  # Decompressing, a limit that no frame fits is said before anything is read: the smallest
  # frame's thread needs 10 MiB.
  "$zarvo" -0 -c input >small.zv || fail "-0"
  run 1 "zarvo: small.zv: memory limit too low: one thread needs 10 MiB, --memlimit allows 1 MiB" -dc --memlimit=1MiB small.zv
  # -v: one summary line per file on standard error.
  z -v -3 -T2 -f input
  grep -qE '^input: [0-9]+ -> [0-9]+ bytes, ratio 0\.[0-9]{3}, [0-9.]+ s, [0-9.]+ MB/s, [0-9]+ MB memory, [0-9]+ threads?$' err ||
    fail "-v: $(cat err)"
  # Restoring, the summary and the memory message take the frame's own option and block size:
  # the threads and memory of the compression, whether the frame comes from a file or a pipe.
  "$zarvo" -v -0 -T3 --block-size=64KiB -c input 2>err >three.zv
  plan=$(sed -n 's/.* MB\/s, \([0-9]* MB memory, [0-9]* threads*\)$/\1/p' err)
  [ "$plan" = "28 MB memory, 3 threads" ] || fail "-v compressing: $(cat err)"
  "$zarvo" -d -v -T3 -c three.zv 2>err | cmp - input || fail "-dv three.zv"
  grep -q ", $plan\$" err || fail "-dv of a file: $(cat err), expected $plan"
  "$zarvo" -d -v -T3 <three.zv 2>err | cmp - input || fail "-dv < three.zv"
  grep -q ", $plan\$" err || fail "-dv of standard input: $(cat err), expected $plan"
  "$zarvo_a" 0 input plain.za >/dev/null || fail "zarvo-a 0"
  "$zarvo" -d -v --profile=a -c plain.za 2>err | cmp - input || fail "-dv plain.za"
  grep -q ', 9 MB memory, 1 thread$' err || fail "-dv of plain data: $(cat err)"
  run 1 "zarvo: three.zv: memory limit too low: one thread needs 10 MiB, --memlimit allows 1 MiB" \
    -d --memlimit=1MiB -c three.zv
  ;;

range)
  # --range: the bytes [START, STOP) of the contents, at block edges, inside a block, across
  # blocks and frames, to the end; refused past the end, from standard input and on plain data,
  # before any output; a damaged block met stops the run before its bytes.
  make_inputs
  "$zarvo" -0 --block-size=4096 -c text >text.zv
  "$zarvo" -0 --block-size=4096 -c binary >binary.zv
  cat text.zv binary.zv >both.zv
  cat text binary >both
  size=$(wc -c <both) first=$(wc -c <text)
  while IFS='|' read -r range from to; do
    last="-dc --range=$range both.zv"
    z -dc --range="$range" both.zv
    [ $status -eq 0 ] && [ ! -s err ] || fail "zarvo $last: status $status, $(cat err)"
    tail -c +$((from + 1)) both | head -c $((to - from)) | cmp -s - out || fail "zarvo $last: other bytes"
  done <<EOF
0:0|0|0
0:1|0|1
4096:8192|4096|8192
5000:6000|5000|6000
4000:17000|4000|17000
$((first - 1)):$((first + 1))|$((first - 1))|$((first + 1))
10k:|10240|$size
:1KiB|0|1024
:|0|$size
$((size - 3)):$size|$((size - 3))|$size
$size:|$size|$size
EOF
  run 0 "" -d --range=100:300 -o part both.zv
  tail -c +101 both | head -c 200 | cmp -s - part || fail "-d --range=100:300 -o part: other bytes"
  z -dc --range=0:10 text.zv binary.zv
  { head -c 10 text; head -c 10 binary; } | cmp -s - out || fail "-dc --range=0:10 of two files"
  z -dcv --range=100:200 both.zv
  grep -qxE "both.zv: range 100:200, 100 bytes, [0-9]+\.[0-9]{3} s" err || fail "-dcv --range: $(cat err)"

  run 1 "zarvo: both.zv: range 0:$((size + 1)) passes the end of the contents ($size bytes)" \
    -d --range=0:$((size + 1)) -o part2 both.zv
  run 1 "zarvo: both.zv: range $((size + 1)): passes the end of the contents ($size bytes)" \
    -dc --range=$((size + 1)): both.zv
  "$zarvo_a" 0 text plain.za >/dev/null || fail "zarvo-a 0"
  run 1 "zarvo: plain.za: --range needs a framed file: plain data has no block index" -dc --range=0:1 plain.za
  last="-dc --range=0:1 <both.zv"
  "$zarvo" -dc --range=0:1 <both.zv >out 2>err
  status=$?
  expect 1 "zarvo: (stdin): --range reads a file at random, not standard input" ""
  run 1 "zarvo: --range restores part of a compressed file: it goes with -d" -c --range=0:1 text
  run 1 "zarvo: --range restores part of a compressed file: it goes with -d" -t --range=0:1 both.zv
  run 1 "zarvo: --range writes to standard output (-c) or to -o FILE" -d --range=0:1 both.zv
  run 1 "zarvo: --range and --rm exclude each other" -dc --rm --range=0:1 both.zv
  run 1 "zarvo: 5:1: the start of a range must not pass its stop" -dc --range=5:1 both.zv
  run 1 "zarvo: 5: not a range: START:STOP, START: or :STOP, each a number of bytes, or one followed by KiB, MiB or GiB (also k, M, G)" \
    -dc --range=5 both.zv

  # Block 2 of the text damaged inside its coded data: a range over it writes the blocks before
  # it and names it; a range beside it reads on.
  offset=$("$zarvo" -lv text.zv | sed -n 's/^ *block 2 at offset \([0-9]*\):.*/\1/p')
  [ -n "$offset" ] || fail "-lv text.zv names no block 2"
  cp both.zv bad.zv
  printf '\125' | dd of=bad.zv bs=1 seek=$((offset + 25 + 8 + 30)) conv=notrunc 2>/dev/null
  z -dc --range=100:$first bad.zv
  [ $status -eq 1 ] || fail "--range over a damaged block: status $status"
  grep -qxE "zarvo: bad.zv: block 2 at offset $offset: .+" err || fail "--range over a damaged block: $(cat err)"
  tail -c +101 text | head -c $((8192 - 100)) | cmp -s - out || fail "--range over a damaged block: not the blocks before"
  z -d --range=0:$first -o part3 bad.zv
  [ $status -eq 1 ] || fail "--range -o over a damaged block: status $status"
  z -dc --range=12288: bad.zv
  [ $status -eq 0 ] || fail "--range after the damaged block: status $status, $(cat err)"
  tail -c +12289 both | cmp -s - out || fail "--range after the damaged block: other bytes"
  only_files bad.zv binary binary.zv both both.zv part plain.za text text.zv
  ;;

*)
  fail "unknown case $case_name"
  ;;
esac

[ $failures -eq 0 ] || exit 1
echo "$case_name: passed"
