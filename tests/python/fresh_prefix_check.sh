#!/bin/sh
# A fresh prefix (a virtual environment, so that its python3 looks there by itself): after
# cmake --install --prefix, and after pip install ./python beside the installed library (in lib/
# or in the multiarch folder), the prefix's python3 imports zarvo with no environment variable and
# uses the prefix's library. Then
# the rule for the other prefixes: /usr and /usr/local (staged under DESTDIR) put the module in
# folders Debian's python3 searches, and $HOME/.local in that home's user site.
# Usage: fresh_prefix_check.sh PYTHON BUILD_DIR PACKAGE_DIR WORK [CMAKE]   (exit status 77: skipped)
set -eu
python=$1 build=$2 package_dir=$3 work=$4 cmake=${5:-cmake}
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$python" -m venv prefix >venv.log 2>&1 || { cat venv.log; echo "no venv with pip here: skipped"; exit 77; }
prefix=$(cd prefix && pwd -P)
"$cmake" --install "$build" --prefix "$prefix" >install.log 2>&1 || { cat install.log; echo "FAIL: cmake --install"; exit 1; }
check() {
  # Only the sanitizer's runtime, where the build needs it: nothing that points at zarvo.
  env -i PATH=/usr/bin:/bin ${PYTHON_PRELOAD:+LD_PRELOAD="$PYTHON_PRELOAD" ASAN_OPTIONS=detect_leaks=0} \
    "$prefix/bin/python" -c '
import os, sys, zarvo
prefix = sys.argv[1]
assert os.path.realpath(zarvo.__file__).startswith(prefix), zarvo.__file__
assert os.path.realpath(zarvo._library.lib._name).startswith(prefix), zarvo._library.lib._name
data = b"fresh prefix " * 1000
assert zarvo.decompress(zarvo.compress(data, 0)) == data
print(sys.argv[2], zarvo.__version__, "from", zarvo.__file__, "with", zarvo._library.lib._name)
' "$prefix" "$1" || { echo "FAIL: import after $1"; exit 1; }
}
check "cmake --install"
# The module again, this time from pip: the wheel carries no library path, and finds the prefix's.
rm -rf "$prefix"/lib/python3*/site-packages/zarvo
PIP_DISABLE_PIP_VERSION_CHECK=1 "$prefix/bin/python" -m pip install --no-index --no-deps "$package_dir" \
  >pip.log 2>&1 || { cat pip.log; echo "FAIL: pip install"; exit 1; }
[ ! -e "$prefix"/lib/python3*/site-packages/zarvo/_location.py ] || { echo "FAIL: the wheel has a build's _location.py"; exit 1; }
[ -e "$prefix"/lib/python3*/site-packages/zarvo/py.typed ] || { echo "FAIL: the wheel has no py.typed"; exit 1; }
check "pip install"
# The same, with the library in the prefix's multiarch folder (lib/x86_64-linux-gnu/ on Debian,
# where CMake installs under /usr).
multiarch=$("$prefix/bin/python" -c 'import sys, sysconfig
print(getattr(sys.implementation, "_multiarch", "") or sysconfig.get_config_var("MULTIARCH") or "")')
if [ -n "$multiarch" ]; then
  mkdir -p "$prefix/lib/$multiarch"
  mv "$prefix"/lib/libzarvo.so* "$prefix/lib/$multiarch/"
  check "pip install, the library in lib/$multiarch"
  mv "$prefix/lib/$multiarch"/libzarvo.so* "$prefix/lib/"
fi

# The rule for the Debian prefixes, staged under DESTDIR: the folders Debian's python3 searches.
for system_prefix in /usr /usr/local; do
  DESTDIR="$work/staged" "$cmake" --install "$build" --prefix "$system_prefix" >>install.log 2>&1 ||
    { cat install.log; echo "FAIL: cmake --install --prefix $system_prefix"; exit 1; }
done
if [ -x /usr/bin/python3 ]; then
  /usr/bin/python3 - "$work/staged" <<'PYTHON' || { echo "FAIL: a Debian prefix's module is not where python3 looks"; exit 1; }
import glob, os, sys
staged = sys.argv[1]
found = sorted(os.path.dirname(os.path.dirname(path))[len(staged):]
               for path in glob.glob(staged + "/usr/**/zarvo/__init__.py", recursive=True))
assert len(found) == 2 and all(folder in sys.path and folder.endswith("dist-packages") for folder in found), \
    (found, sys.path)
print("Debian prefixes:", " ".join(found))
PYTHON
fi
# $HOME/.local: the user site of that home's python3, imported with nothing but HOME set.
mkdir -p "$work/home"
HOME="$work/home" "$cmake" --install "$build" --prefix "$work/home/.local" >>install.log 2>&1 ||
  { cat install.log; echo "FAIL: cmake --install --prefix HOME/.local"; exit 1; }
env -i PATH=/usr/bin:/bin HOME="$work/home" ${PYTHON_PRELOAD:+LD_PRELOAD="$PYTHON_PRELOAD" ASAN_OPTIONS=detect_leaks=0} \
  "$python" -c '
import os, site, sys, zarvo
assert os.path.realpath(zarvo.__file__).startswith(os.path.realpath(site.getusersitepackages())), zarvo.__file__
assert zarvo.decompress(zarvo.compress(b"home", 0)) == b"home"
print("user site:", zarvo.__file__)
' || { echo "FAIL: import from the user site"; exit 1; }
