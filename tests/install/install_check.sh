#!/bin/sh
# Checks of the manual pages and of an installed tree, one per CTest test:
#   lint    SOURCE_DIR                          the pages render without a warning; zarvo-a.1
#                                               names every message zarvo-a and zarvo-b can print,
#                                               zarvo.3 every function and status of zarvo.h
#   install WORK CMAKE BUILD_DIR CONFIG         cmake --install into WORK/prefix; files in place,
#                                               zvcat and unzarvo linked to zarvo
#   run     WORK                                the installed programs (zarvo too) round-trip two
#                                               files and give their page's version
#   man     WORK                                man shows the installed pages, also by program name
#                                               (zarvo-b's page is zarvo-a's)
#   library WORK CMAKE CC SOURCE_DIR            the shared library exports only zarvo_ symbols; a C
#                                               program built with pkg-config and two built with
#                                               find_package(zarvo) round-trip a file
#   python  WORK PYTHON                         the installed Python module finds the installed
#                                               library and round-trips
#   magic   WORK SOURCE_DIR                     file -m with the installed magic names both
#                                               formats and their fields, alone and with the
#                                               system's magic, and takes no near miss for them
# BINDIR, MANDIR, LIBDIR, INCLUDEDIR, DATADIR and PYTHONDIR (relative to the prefix) come from the
# environment; so do, for a sanitized build, CONSUMER_FLAGS (the sanitizer flags a program needs to
# link the library) and PYTHON_PRELOAD (the sanitizer runtime python3 must load first).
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
  page=$source_dir/man/zarvo-a.1
  warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
  [ -z "$warnings" ] || fail "groff warns about $page:
$warnings"
  # Every fixed message of the programs is documented, word for word.
  # The framed format's messages (from Failure::cancelled on) are the library's, not zarvo-a's and
  # zarvo-b's: zarvo.3 names them below.
  messages=$(sed '/Failure::cancelled:/,$d' "$source_dir/base/failure.h" | grep -hoE 'return "[^"]+";' |
    sed -e 's/^return "//' -e 's/";$//' | sort -u)
  all_messages=$(grep -hoE 'return "[^"]+";' "$source_dir/base/failure.h" | sed -e 's/^return "//' -e 's/";$//' | sort -u)
  [ -n "$messages" ] || fail "no messages found in the sources"
  echo "$messages" | while IFS= read -r message; do
    grep -qF -- "$message" "$page" || fail "message not in the manual page: $message"
  done
  # The library's page: every function and every status of the header, and every message again.
  page=$source_dir/man/zarvo.3
  warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
  [ -z "$warnings" ] || fail "groff warns about $page:
$warnings"
  names=$(grep -oE '\b(zarvo_[a-z_]+\(|ZARVO_[A-Z_]+ = )' "$source_dir/lib/zarvo.h" | tr -d '( =' | sort -u)
  [ -n "$names" ] || fail "no functions found in zarvo.h"
  echo "$names" | while IFS= read -r name; do
    grep -qF -- "$name" "$page" || fail "not in zarvo.3: $name"
  done
  echo "$all_messages" | while IFS= read -r message; do
    grep -qF -- "$message" "$page" || fail "message not in zarvo.3: $message"
  done
  ;;

install)
  work=$1 cmake=$2 build_dir=$3 config=$4
  rm -rf "$work"
  mkdir -p "$work"
  set -- --install "$build_dir" --prefix "$work/prefix"
  [ -z "$config" ] || set -- "$@" --config "$config"
  "$cmake" "$@" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install failed"; }
  for program in zarvo zarvo-a zarvo-b; do
    [ -x "$work/prefix/$BINDIR/$program" ] || fail "not installed: $BINDIR/$program"
  done
  for page in zarvo zarvo-a zarvo-b; do
    [ -f "$work/prefix/$MANDIR/man1/$page.1" ] || fail "not installed: $MANDIR/man1/$page.1"
  done
  # zvcat and unzarvo: the zarvo program and its page under other names.
  for name in zvcat unzarvo; do
    [ "$(readlink "$work/prefix/$BINDIR/$name")" = zarvo ] || fail "$BINDIR/$name is no link to zarvo"
    [ "$(readlink "$work/prefix/$MANDIR/man1/$name.1")" = zarvo.1 ] || fail "$MANDIR/man1/$name.1 is no link to zarvo.1"
  done
  for file in "$INCLUDEDIR/zarvo.h" "$LIBDIR/libzarvo.so.1" "$LIBDIR/libzarvo.a" "$LIBDIR/pkgconfig/zarvo.pc" \
    "$LIBDIR/cmake/zarvo/zarvoConfig.cmake" "$MANDIR/man3/zarvo.3" "$PYTHONDIR/zarvo/__init__.py"; do
    [ -e "$work/prefix/$file" ] || fail "not installed: $file"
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
    grep "^\.TH " "$prefix/$MANDIR/man1/zarvo-a.1" | grep -qF "\"zarvo $number\"" ||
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
  # zarvo: its version in its page's title line, a file and a pipe both ways.
  version=$("$prefix/$BINDIR/zarvo" --version) || fail "zarvo --version failed"
  grep "^\.TH " "$prefix/$MANDIR/man1/zarvo.1" | grep -qF "\"$version\"" ||
    fail "the title line of zarvo.1 does not give $version"
  cp "$work/binary" "$work/framed"
  rm -f "$work/framed.zv"
  "$prefix/$BINDIR/zarvo" -1 "$work/framed" 2>"$work/stderr" || fail "zarvo could not compress: $(cat "$work/stderr")"
  [ ! -s "$work/stderr" ] || fail "zarvo wrote to standard error: $(cat "$work/stderr")"
  "$prefix/$BINDIR/zarvo" -dc "$work/framed.zv" | cmp - "$work/binary" || fail "zarvo did not restore the file"
  "$prefix/$BINDIR/zarvo" -1 <"$prefix/$MANDIR/man1/zarvo.1" | "$prefix/$BINDIR/zarvo" -d |
    cmp - "$prefix/$MANDIR/man1/zarvo.1" || fail "zarvo did not restore a pipe"
  ;;

man)
  need man
  work=$1
  mandir=$work/prefix/$MANDIR
  # Plain ASCII, fixed width, no pager: the same text on every machine.
  export LC_ALL=C MANWIDTH=80 MANPAGER=cat PAGER=cat
  man -l "$mandir/man1/zarvo-a.1" >"$work/page.txt" 2>"$work/man.err" || fail "man -l failed: $(cat "$work/man.err")"
  [ ! -s "$work/man.err" ] || fail "man -l complained: $(cat "$work/man.err")"
  grep -q '^ *zarvo-a, zarvo-b - lossless compressor for single files, plain format$' "$work/page.txt" ||
    fail "the page has no NAME line: $(head -5 "$work/page.txt")"
  for section in SYNOPSIS MEMORY 'EXIT STATUS' DIAGNOSTICS 'FILE FORMAT' EXAMPLES; do
    grep -q "^$section\$" "$work/page.txt" || fail "the page has no section $section"
  done
  for program in zarvo-a zarvo-b; do
    man -M "$mandir" "$program" >"$work/$program.txt" 2>"$work/man.err" || fail "man $program: $(cat "$work/man.err")"
    cmp -s "$work/page.txt" "$work/$program.txt" || fail "man $program does not show the zarvo-a page"
  done
  man -M "$mandir" 1 zarvo >"$work/zarvo.txt" 2>"$work/man.err" || fail "man zarvo: $(cat "$work/man.err")"
  [ ! -s "$work/man.err" ] || fail "man zarvo complained: $(cat "$work/man.err")"
  grep -q '^ *zarvo - compress and decompress framed zarvo files$' "$work/zarvo.txt" ||
    fail "the zarvo page has no NAME line: $(head -5 "$work/zarvo.txt")"
  for section in SYNOPSIS OPTIONS LISTING 'EXIT STATUS' DIAGNOSTICS 'FILE FORMAT' EXAMPLES; do
    grep -q "^$section\$" "$work/zarvo.txt" || fail "the zarvo page has no section $section"
  done
  man -M "$mandir" 3 zarvo >"$work/page3.txt" 2>"$work/man.err" || fail "man 3 zarvo: $(cat "$work/man.err")"
  [ ! -s "$work/man.err" ] || fail "man 3 zarvo complained: $(cat "$work/man.err")"
  grep -q '^ *zarvo - the zarvo compressor as a C library$' "$work/page3.txt" ||
    fail "the library's page has no NAME line: $(head -5 "$work/page3.txt")"
  for section in SYNOPSIS DESCRIPTION 'RETURN VALUE' 'THREAD SAFETY' EXAMPLES; do
    grep -q "^$section\$" "$work/page3.txt" || fail "the library's page has no section $section"
  done
  ;;

library)
  need nm
  need pkg-config
  work=$1 cmake=$2 cc=$3 source_dir=$4
  prefix=$work/prefix
  library=$prefix/$LIBDIR/libzarvo.so.1
  flags=${CONSUMER_FLAGS:-}
  exports=$(nm -D --defined-only "$library" | awk '{ print $NF }')
  [ -n "$exports" ] || fail "nm -D shows no symbol of $library"
  others=$(echo "$exports" | grep -v '^zarvo_' || true)
  [ -z "$others" ] || fail "the shared library exports more than zarvo_ symbols: $others"
  echo "exported: $(echo "$exports" | tr '\n' ' ')"
  soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" = libzarvo.so.1 ] || fail "soname is '$soname'"

  head -c 100000 "$prefix/$BINDIR/zarvo-a" >"$work/input"
  cat "$prefix/$MANDIR/man1/zarvo.1" >>"$work/input"

  # pkg-config, as the README shows it.
  export PKG_CONFIG_PATH="$prefix/$LIBDIR/pkgconfig"
  # shellcheck disable=SC2046,SC2086 # the flags are meant to split into words
  "$cc" $flags -o "$work/consumer_pkg_config" "$source_dir/tests/install/consumer/consumer.c" \
    $(pkg-config --cflags --libs zarvo) || fail "the pkg-config build failed"
  rm -f "$work/restored_pc"
  LD_LIBRARY_PATH="$prefix/$LIBDIR" "$work/consumer_pkg_config" "$work/input" "$work/restored_pc" ||
    fail "the pkg-config program failed"
  cmp "$work/input" "$work/restored_pc" || fail "the pkg-config program did not restore the file"

  # find_package(zarvo) in a scratch project, with the shared and with the static library.
  "$cmake" -S "$source_dir/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/consumer.log" 2>&1 &&
    "$cmake" --build "$work/consumer" >>"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log"; fail "the find_package(zarvo) build failed"; }
  for kind in shared static; do
    rm -f "$work/restored_$kind"
    "$work/consumer/consumer_$kind" "$work/input" "$work/restored_$kind" || fail "the $kind program failed"
    cmp "$work/input" "$work/restored_$kind" || fail "the $kind program did not restore the file"
  done
  ! nm "$work/consumer/consumer_static" | grep -q ' U zarvo_' || fail "the static program needs a shared zarvo"
  ;;

python)
  work=$1 python=$2
  prefix=$work/prefix
  cd "$work"
  env PYTHONPATH="$prefix/$PYTHONDIR" ${PYTHON_PRELOAD:+LD_PRELOAD="$PYTHON_PRELOAD" ASAN_OPTIONS=detect_leaks=0} \
    "$python" -c '
import os, sys, zarvo
prefix = os.path.realpath(sys.argv[1])
assert os.path.realpath(zarvo.__file__).startswith(prefix), zarvo.__file__
assert os.path.realpath(zarvo._library.lib._name).startswith(prefix), zarvo._library.lib._name
data = b"installed module " * 1000
assert zarvo.decompress(zarvo.compress(data, 0), "a") == data
print("zarvo", zarvo.__version__, "with", zarvo._library.lib._name)
' "$prefix" || fail "the installed Python module failed"
  ;;

magic)
  need file
  work=$1 source_dir=$2
  prefix=$work/prefix
  magic=$prefix/$DATADIR/file/zarvo
  golden=$source_dir/tests/data/golden/expected
  cd "$work"
  printf 'framed\n' >framed.txt
  "$prefix/$BINDIR/zarvo" -0 --block-size=4096 -c framed.txt >framed-a0.zv
  "$prefix/$BINDIR/zarvo" -3 --profile=b -c framed.txt >framed-b3.zv
  cat framed-a0.zv framed-b3.zv >two-frames.zv
  # A plain header alone, and near misses: an option that is no digit, a size of 2^31.
  printf 'kZ\0035\000\000\000\007xxxxxxxx' >plain-like.bin
  printf 'kZ\003:\000\000\000\007xxxxxxxx' >bad-option.bin
  printf 'kZ\0035\200\000\000\000xxxxxxxx' >too-big.bin
  plain="zarvo compressed data, plain (profile not recorded)"
  framed="zarvo compressed data, framed, version 1"
  # With the fragment alone, and before the system's magic, as a user names them.
  set -- "$magic"
  [ ! -e /usr/share/misc/magic ] || set -- "$@" "$magic:/usr/share/misc/magic"
  failures=0
  while IFS='|' read -r input expected; do
    for magic_path in "$@"; do
      found=$(file -b -m "$magic_path" "$input" 2>file.err) || fail "file -m $magic_path $input: $(cat file.err)"
      [ ! -s file.err ] || fail "file -m $magic_path complained: $(cat file.err)"
      case $expected in
      "not zarvo") case $found in *zarvo*) ok=false ;; *) ok=true ;; esac ;;
      *) if [ "$found" = "$expected" ]; then ok=true; else ok=false; fi ;;
      esac
      if ! $ok; then
        echo "FAIL: file -m $magic_path $input: '$found', expected '$expected'" >&2
        failures=$((failures + 1))
      fi
    done
  done <<EOF
$golden/empty.a0.zv|$plain, memory option 0, 0 bytes uncompressed
$golden/elf-64k.b3.zv|$plain, memory option 3, 65536 bytes uncompressed
plain-like.bin|$plain, memory option 5, 7 bytes uncompressed
framed-a0.zv|$framed, profile a, memory option 0, block size 4096 bytes
framed-b3.zv|$framed, profile b, memory option 3, block size 20971520 bytes
two-frames.zv|$framed, profile a, memory option 0, block size 4096 bytes
bad-option.bin|not zarvo
too-big.bin|not zarvo
framed.txt|not zarvo
EOF
  [ "$failures" -eq 0 ] || fail "$failures files"
  for input in framed-a0.zv "$golden/empty.a0.zv"; do
    type=$(file -b --mime-type -m "$magic" "$input")
    [ "$type" = application/x-zarvo ] || fail "file --mime-type $input: $type"
  done
  ;;

*)
  fail "unknown mode $mode"
  ;;
esac
