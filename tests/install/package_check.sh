#!/bin/sh
# The Debian packages: cpack -G DEB builds them from the build tree; each holds exactly its files,
# and together they hold everything cmake --install puts under /usr; the dependencies were
# computed; dpkg installs them into a scratch root (its own database, the machine's packages as the
# ones already installed, so that every Depends is checked), where the programs, the manual pages,
# the Python module (under Debian's python3) and pkg-config work; dpkg -r then leaves no file.
# Usage: package_check.sh WORK BUILD_DIR SOURCE_DIR CC CMAKE CPACK LIBRARY_FILE SONAME VERSION
#   LIBRARY_FILE and SONAME are the shared library's file names (libzarvo.so.1.3.0, libzarvo.so.1).
# LIBDIR and PYTHONDIR (the packages' library and module folders, relative to /usr) come from the
# environment. Exit status 77: a tool is missing.
set -eu

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

need() {
  command -v "$1" >/dev/null 2>&1 || { echo "$1 not found: skipped"; exit 77; }
}

work=$1 build=$2 source_dir=$3 cc=$4 cmake=$5 cpack=$6 library_file=$7 soname=$8 version=$9
for tool in "$cpack" dpkg dpkg-deb dpkg-shlibdeps dpkg-query file readelf; do
  need "$tool"
done
rm -rf "$work"
mkdir -p "$work"
cd "$work"
packages=$work/packages

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$packages" >cpack.log 2>&1 || { cat cpack.log; fail "cpack failed"; }
release=$version-1
arch=$(dpkg --print-architecture)
for name in zarvo libzarvo1 libzarvo-dev python3-zarvo; do
  [ -f "$packages/${name}_${release}_$arch.deb" ] || fail "no package ${name}_${release}_$arch.deb: $(ls "$packages")"
done
deb() { echo "$packages/${1}_${release}_$arch.deb"; }

# Each package's files and links, as "path" or "path -> target", without the folders.
contents() {
  dpkg-deb -c "$(deb "$1")" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); sub(/^\.\//, ""); print }' |
    sort
}
lib=usr/$LIBDIR
man1=usr/share/man/man1
completions=usr/share/bash-completion/completions
module=usr/$PYTHONDIR/zarvo
python_sources=$(cd "$source_dir/python/zarvo" && ls -- *.py py.typed)
{
  printf '%s\n' usr/bin/zarvo usr/bin/zarvo-a usr/bin/zarvo-b "usr/bin/zvcat -> zarvo" "usr/bin/unzarvo -> zarvo"
  printf '%s\n' "$man1/zarvo.1" "$man1/zarvo-a.1" "$man1/zarvo-b.1 -> zarvo-a.1" "$man1/zvcat.1 -> zarvo.1" \
    "$man1/unzarvo.1 -> zarvo.1"
  printf '%s\n' "$completions/zarvo" "$completions/zvcat -> zarvo" "$completions/unzarvo -> zarvo" \
    "$completions/zarvo-a -> zarvo" "$completions/zarvo-b -> zarvo" usr/share/file/zarvo
} | sort >expected.zarvo
printf '%s\n' "$lib/$library_file" "$lib/$soname -> $library_file" | sort >expected.libzarvo1
printf '%s\n' usr/include/zarvo.h usr/include/zarvo_version.h "$lib/libzarvo.so -> $soname" "$lib/libzarvo.a" \
  "$lib/pkgconfig/zarvo.pc" "$lib/cmake/zarvo/zarvoConfig.cmake" "$lib/cmake/zarvo/zarvoConfigVersion.cmake" \
  "$lib/cmake/zarvo/zarvoTargets.cmake" usr/share/man/man3/zarvo.3 | sort >expected.libzarvo-dev
{
  echo "$python_sources" | sed "s|^|$module/|"
  echo "$module/_location.py"
} | sort >expected.python3-zarvo
for name in zarvo libzarvo1 libzarvo-dev python3-zarvo; do
  contents "$name" >"contents.$name"
  # The CMake package's per-configuration file is named after the build type.
  grep -v "^$lib/cmake/zarvo/zarvoTargets-[a-z]*\.cmake\$" "contents.$name" >"listed.$name" || true
  diff "expected.$name" "listed.$name" >"diff.$name" || fail "package $name: expected (<) and found (>):
$(cat "diff.$name")"
  dpkg-deb -c "$(deb "$name")" | awk '{ print $6 }' | grep -v '^\./usr/' >outside && fail "$name: files outside /usr: $(cat outside)"
done

# Together they are the whole installation: an install rule of no package's component would be missing.
DESTDIR=$work/staged "$cmake" --install "$build" --prefix /usr >staged.log 2>&1 || { cat staged.log; fail "cmake --install"; }
(cd staged && find . ! -type d | sed 's|^\./||' | sort) >staged.files
cat contents.* | sed 's/ -> .*//' | sort >packaged.files
diff staged.files packaged.files >diff.staged || fail "installed (<) and packaged (>) differ:
$(cat diff.staged)"

# Dependencies: dpkg-shlibdeps' for the ELF files, the library's own package for the others, and
# the library's shlibs for programs built against it.
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
for name in zarvo libzarvo1; do
  field "$name" Depends | grep -q 'libc6 (>= ' || fail "$name: Depends not computed: $(field "$name" Depends)"
done
field libzarvo-dev Depends | grep -qF "libzarvo1 (= $release)" || fail "libzarvo-dev: Depends: $(field libzarvo-dev Depends)"
field python3-zarvo Depends | grep -qF "libzarvo1 (= $release)" || fail "python3-zarvo: Depends: $(field python3-zarvo Depends)"
field python3-zarvo Depends | grep -qw python3 || fail "python3-zarvo does not depend on python3"
shlibs=$(dpkg-deb --ctrl-tarfile "$(deb libzarvo1)" | tar -xOf - ./shlibs)
[ "$shlibs" = "libzarvo ${soname##*.so.} libzarvo1 (>= $release)" ] || fail "libzarvo1 shlibs: $shlibs"

# A scratch root: a database of its own that knows the machine's packages the four depend on.
root=$work/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" stub
: >"$admin/available"
depends=$(for name in zarvo libzarvo1 libzarvo-dev python3-zarvo; do field "$name" Depends; done |
  tr ',|' '\n\n' | sed -e 's/(.*//' -e 's/ //g' | grep -v zarvo | sort -u)
# shellcheck disable=SC2086 # one package name a word
dpkg-query -s $depends >"$admin/status" 2>dpkg-query.err || fail "not installed here: $(cat dpkg-query.err)"
for name in $depends; do : >"$admin/info/$name.list"; done
# The maintainer scripts run outside the root with DPKG_ROOT set; the library's call of ldconfig
# would rebuild this machine's cache, so a stub stands in for it.
printf '#!/bin/sh\necho "ldconfig $*" >>"%s/ldconfig.calls"\n' "$work" >stub/ldconfig
chmod +x stub/ldconfig
scratch_dpkg() {
  PATH=$work/stub:$PATH dpkg --root="$root" --force-not-root --force-script-chrootless --log="$work/dpkg.log" "$@" \
    >>dpkg.out 2>&1 || { cat dpkg.out; fail "dpkg $*"; }
}
scratch_dpkg -i "$(deb zarvo)" "$(deb libzarvo1)" "$(deb libzarvo-dev)" "$(deb python3-zarvo)"
for name in zarvo libzarvo1 libzarvo-dev python3-zarvo; do
  dpkg-query --admindir="$admin" -W -f='${Status}' "$name" | grep -q 'install ok installed' ||
    fail "$name is not installed: $(dpkg-query --admindir="$admin" -W -f='${Status}' "$name")"
done
grep -q ldconfig ldconfig.calls || fail "libzarvo1 did not run ldconfig"

# What an administrator tries first.
[ "$("$root/usr/bin/zarvo" -V)" = "zarvo $version" ] || fail "zarvo -V: $("$root/usr/bin/zarvo" -V)"
for name in zvcat unzarvo; do
  [ "$(readlink "$root/usr/bin/$name")" = zarvo ] || fail "$name does not link to zarvo"
done
if command -v man >/dev/null 2>&1; then
  export LC_ALL=C MANWIDTH=80 MANPAGER=cat PAGER=cat
  man -M "$root/usr/share/man" zarvo >zarvo.page 2>man.err || fail "man zarvo: $(cat man.err)"
  grep -q '^ *zarvo - ' zarvo.page || fail "man zarvo: $(head -5 zarvo.page)"
  for name in zvcat unzarvo; do
    man -M "$root/usr/share/man" "$name" >"$name.page" 2>man.err || fail "man $name: $(cat man.err)"
    cmp -s zarvo.page "$name.page" || fail "man $name does not show the zarvo page"
  done
fi
# Debian's python3, writing its compiled files as it does for root: the package must remove them.
if [ -x /usr/bin/python3 ]; then
  env -u PYTHONDONTWRITEBYTECODE PYTHONPATH="$root/usr/$PYTHONDIR" /usr/bin/python3 -c '
import os, sys, zarvo
root = os.path.realpath(sys.argv[1])
assert "/usr/" + sys.argv[2] in sys.path, sys.path
assert os.path.realpath(zarvo.__file__).startswith(root), zarvo.__file__
assert os.path.realpath(zarvo._library.lib._name).startswith(root), zarvo._library.lib._name
data = b"packaged module " * 1000
assert zarvo.decompress(zarvo.compress(data, 0)) == data
' "$root" "$PYTHONDIR" || fail "the packaged Python module failed"
  [ -d "$root/$module/__pycache__" ] || fail "python3 compiled nothing into $module/__pycache__"
fi
# pkg-config as on the system: -lzarvo alone, the system's folders left out. A program built
# against the scratch root takes its folders under the root as the system's.
libs=$(PKG_CONFIG_LIBDIR="$root/$lib/pkgconfig" pkg-config --libs zarvo) || fail "pkg-config --libs zarvo"
[ "$(echo $libs)" = "-lzarvo" ] || fail "pkg-config --libs zarvo: $libs"
flags=$(PKG_CONFIG_LIBDIR="$root/$lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 \
  PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 pkg-config --cflags --libs zarvo) || fail "pkg-config --cflags --libs zarvo"
# shellcheck disable=SC2086 # the flags are meant to split into words
"$cc" -o consumer "$source_dir/tests/install/consumer/consumer.c" $flags ||
  fail "a program does not build with the packaged library: $flags"
printf 'packaged library %s\n' "$version" >input
LD_LIBRARY_PATH="$root/$lib" ./consumer input restored || fail "the program built with the packaged library failed"
cmp input restored || fail "the program built with the packaged library did not restore its input"

# Removed, every file goes, the compiled Python files too.
scratch_dpkg -r zarvo libzarvo-dev python3-zarvo libzarvo1
left=$(cd "$root" && find . ! -type d ! -path './var/lib/dpkg/*')
[ -z "$left" ] || fail "dpkg -r left files behind: $left"
scratch_dpkg -P zarvo libzarvo-dev python3-zarvo libzarvo1
echo "4 packages built, installed into $root and removed"
