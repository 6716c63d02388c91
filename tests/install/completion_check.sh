#!/usr/bin/env bash
# The bash completion of an installed tree: bash-completion finds it for each command's name under
# the prefix's share/ (as for /usr/share), and a table of command lines gives the candidates it
# offers: options from the program's --help, option values, and the files to compress or restore.
# Usage: completion_check.sh WORK   (the tree cmake --install put in WORK/prefix; BINDIR and
# DATADIR, relative to it, come from the environment). Exit status 77: no bash-completion here.
set -euo pipefail
export LC_ALL=C
work=$1
prefix=$work/prefix
framework=/usr/share/bash-completion/bash_completion
[ -f "$framework" ] || { echo "bash-completion is not installed: skipped"; exit 77; }

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

export PATH="$prefix/$BINDIR:$PATH" XDG_DATA_DIRS="$prefix/$DATADIR" BASH_COMPLETION_USER_DIR=$work/no-such-folder
# shellcheck disable=SC1090
. "$framework"
for command in zarvo zvcat unzarvo zarvo-a zarvo-b; do
  __load_completion "$command" || fail "bash-completion finds no completion for $command under $prefix/$DATADIR"
done
[[ $(complete -p zvcat) == *"-F _zarvo "* ]] || fail "zvcat: $(complete -p zvcat)"
[[ $(complete -p zarvo-b) == *"-F _zarvo_plain "* ]] || fail "zarvo-b: $(complete -p zarvo-b)"

# The candidates for a command line with the cursor at its end, sorted, on one line. The words are
# split as readline splits them, at blanks and around "=".
candidates() {
  local line=$1 word function
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=()
  set -f
  for word in $line; do
    while [[ $word == *=* ]]; do
      [[ -z ${word%%=*} ]] || COMP_WORDS+=("${word%%=*}")
      COMP_WORDS+=("=")
      word=${word#*=}
    done
    [[ -z $word ]] || COMP_WORDS+=("$word")
  done
  set +f
  [[ $line != *' ' ]] || COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  function=$(complete -p "${COMP_WORDS[0]}" | sed -E 's/.*-F ([^ ]+) .*/\1/')
  # compopt only works while readline completes: what it says here is of no concern.
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>"$work/completion.err"
  ! grep -v compopt "$work/completion.err" >&2 || fail "the completion of '$line' wrote errors"
  printf '%s\n' "${COMPREPLY[@]}" | sort -u | tr '\n' ' ' | sed 's/ $//'
}

files=$work/completion-files
rm -rf "$files"
mkdir -p "$files/sub"
touch "$files/a.txt" "$files/b.zv" "$files/c.tzv" "$files/d.gz"
cd "$files"
threads=$(seq -s ' ' 0 "$(_ncpus)" | tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//')

failures=0
while IFS='|' read -r line expected; do
  [ -n "$line" ] || continue
  found=$(candidates "$line")
  if [ "$found" != "$expected" ]; then
    echo "FAIL: '$line' offers '$found', expected '$expected'" >&2
    failures=$((failures + 1))
  fi
done <<EOF
zarvo --pro|--profile=
zarvo --thr|--threads=
zarvo --no-p|--no-progress
zarvo --v|--verbose --verified-output --version
zarvo -9|-9
zarvo --profile=|a b
zarvo --profile |a b
zarvo --profile=b|b
zarvo -T |$threads
zarvo --threads=|$threads
zarvo --memlimit=3|3GiB 3KiB 3MiB
zarvo --block-size 64|64GiB 64KiB 64MiB
zarvo -o |a.txt b.zv c.tzv d.gz sub
zarvo |a.txt d.gz sub
zarvo -k9 |a.txt d.gz sub
zarvo -d |b.zv c.tzv sub
zarvo -kd |b.zv c.tzv sub
zarvo --test |b.zv c.tzv sub
zarvo -l -v |b.zv c.tzv sub
zarvo -T 2 -d |b.zv c.tzv sub
zarvo -dc --range 1k:2k |b.zv c.tzv sub
zarvo --ran|--range=
zarvo -dT2 |b.zv c.tzv sub
zarvo -d b.zv |b.zv c.tzv sub
zarvo -d -S .gz |b.zv c.tzv d.gz sub
zarvo -d --suffix=.gz |b.zv c.tzv d.gz sub
unzarvo |b.zv c.tzv sub
zvcat |b.zv c.tzv sub
zarvo-a |--help --version 0 1 2 3 4 5 6 7 8 9 d
zarvo-b d |b.zv sub
zarvo-a 6 |a.txt b.zv c.tzv d.gz sub
zarvo-a 6 a.txt |a.txt b.zv c.tzv d.gz sub
EOF
# Every option of the help is offered: the memory options, short and long ones.
all=" $(candidates "zarvo -") "
for option in -0 -9 -d -c -T -o --decompress --memlimit= --block-size= --help; do
  [[ $all == *" $option "* ]] || { echo "FAIL: 'zarvo -' does not offer $option:$all" >&2; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] || fail "$failures command lines"
echo "completion found for the five commands and right for every command line"
