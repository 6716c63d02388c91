#!/bin/sh
# Checks of the manual page and of an installed tree, one per CTest test:
#   lint    SOURCE_DIR                          the page renders without a warning and names
#                                               every message the programs can print
#   install WORK CMAKE BUILD_DIR CONFIG         cmake --install into WORK/prefix; files in place
#   run     WORK                                the installed programs round-trip two files and
#                                               give the page's version
#   man     WORK                                man shows the installed page, also by program name
# BINDIR and MANDIR (relative to the prefix) come from the environment.
# Exit status 77 means a tool is missing and the test is skipped.
set -eu

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {
  command -v "$1" >/dev/null 2>&1 || { echo "$1 not found: skipped"; exit 77; }
}

mode=$1
shift

case $mode in
lint)
  need groff
  source_dir=$1
  page=$source_dir/man/zarvo.1
  warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
  [ -z "$warnings" ] || fail "groff warns about $page:
$warnings"
  # Every fixed message of the programs is documented, word for word.
  messages=$(grep -hoE 'return "[^"]+";' "$source_dir/base/failure.h" | sed -e 's/^return "//' -e 's/";$//' | sort -u)
  [ -n "$messages" ] || fail "no messages found in the sources"
  echo "$messages" | while IFS= read -r message; do
    grep -qF -- "$message" "$page" || fail "message not in the manual page: $message"
  done
  ;;

install)
  work=$1 cmake=$2 build_dir=$3 config=$4
  rm -rf "$work"
  mkdir -p "$work"
  set -- --install "$build_dir" --prefix "$work/prefix"
  [ -z "$config" ] || set -- "$@" --config "$config"
  "$cmake" "$@" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install failed"; }
  for program in zarvo-a zarvo-b; do
    [ -x "$work/prefix/$BINDIR/$program" ] || fail "not installed: $BINDIR/$program"
  done
  for page in zarvo zarvo-a zarvo-b; do
    [ -f "$work/prefix/$MANDIR/man1/$page.1" ] || fail "not installed: $MANDIR/man1/$page.1"
  done
  ;;

run)
  work=$1
  prefix=$work/prefix
  # A text file and a binary one (the start of a program), both from the installed tree.
  head -c 65536 "$prefix/$BINDIR/zarvo-a" >"$work/binary"
  for program in zarvo-a zarvo-b; do
    # One version, in the program and in the title line of its page.
    version=$("$prefix/$BINDIR/$program" --version) || fail "$program --version failed"
    number=${version#"$program "}
    [ "$number" != "$version" ] || fail "$program --version: $version"
    grep "^\.TH " "$prefix/$MANDIR/man1/zarvo.1" | grep -qF "\"zarvo $number\"" ||
      fail "the manual page's title line does not give version $number"
    for input in "$prefix/$MANDIR/man1/zarvo.1" "$work/binary"; do
      size=$(wc -c <"$input" | tr -d ' ')
      packed=$work/$program.packed
      restored=$work/$program.restored
      rm -f "$packed" "$restored"
      (cd "$work" && "$prefix/$BINDIR/$program" 0 "$input" "$packed") >"$work/stdout" 2>"$work/stderr" ||
        fail "$program could not compress $input: $(cat "$work/stdout" "$work/stderr")"
      grep -qE "^$size -> [0-9]+ in [0-9]+\.[0-9]{3} sec\. using 9 MB memory\$" "$work/stdout" ||
        fail "$program summary: $(cat "$work/stdout")"
      [ ! -s "$work/stderr" ] || fail "$program wrote to standard error: $(cat "$work/stderr")"
      (cd "$work" && "$prefix/$BINDIR/$program" d "$packed" "$restored") >"$work/stdout" 2>"$work/stderr" ||
        fail "$program could not decompress: $(cat "$work/stdout" "$work/stderr")"
      grep -qE "^[0-9]+ -> $size in " "$work/stdout" || fail "$program summary: $(cat "$work/stdout")"
      cmp "$input" "$restored" || fail "$program did not restore $input"
    done
  done
  ;;

man)
  need man
  work=$1
  mandir=$work/prefix/$MANDIR
  # Plain ASCII, fixed width, no pager: the same text on every machine.
  export LC_ALL=C MANWIDTH=80 MANPAGER=cat PAGER=cat
  man -l "$mandir/man1/zarvo.1" >"$work/page.txt" 2>"$work/man.err" || fail "man -l failed: $(cat "$work/man.err")"
  [ ! -s "$work/man.err" ] || fail "man -l complained: $(cat "$work/man.err")"
  grep -q '^ *zarvo, zarvo-a, zarvo-b - lossless compressor for single files$' "$work/page.txt" ||
    fail "the page has no NAME line: $(head -5 "$work/page.txt")"
  for section in SYNOPSIS MEMORY 'EXIT STATUS' DIAGNOSTICS 'FILE FORMAT' EXAMPLES; do
    grep -q "^$section\$" "$work/page.txt" || fail "the page has no section $section"
  done
  for program in zarvo-a zarvo-b; do
    man -M "$mandir" "$program" >"$work/$program.txt" 2>"$work/man.err" || fail "man $program: $(cat "$work/man.err")"
    cmp -s "$work/page.txt" "$work/$program.txt" || fail "man $program does not show the zarvo page"
  done
  ;;

*)
  fail "unknown mode $mode"
  ;;
esac
