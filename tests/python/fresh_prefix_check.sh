#!/bin/sh
# A fresh prefix (a virtual environment, so that its python3 looks there by itself): after
# cmake --install --prefix, and after pip install ./python beside the installed library, the
# prefix's python3 imports zarvo with no environment variable and uses the prefix's library.
# Usage: fresh_prefix_check.sh PYTHON BUILD_DIR PACKAGE_DIR WORK   (exit status 77: skipped)
set -eu
python=$1 build=$2 package_dir=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$python" -m venv prefix >venv.log 2>&1 || { cat venv.log; echo "no venv with pip here: skipped"; exit 77; }
prefix=$(cd prefix && pwd -P)
cmake --install "$build" --prefix "$prefix" >install.log 2>&1 || { cat install.log; echo "FAIL: cmake --install"; exit 1; }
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
