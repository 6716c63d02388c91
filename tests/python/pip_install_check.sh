#!/bin/sh
# pip install of python/ without any download, into a scratch folder, and the installed package
# round-tripping through the library that ZARVO_LIBRARY names.
# Usage: pip_install_check.sh PYTHON PACKAGE_DIR WORK   (exit status 77: pip is missing, skipped)
set -eu
python=$1 package_dir=$2 work=$3
"$python" -m pip --version >/dev/null 2>&1 || { echo "pip not found: skipped"; exit 77; }
rm -rf "$work"
mkdir -p "$work"
unset PYTHONPATH
export PYTHONDONTWRITEBYTECODE=1 PIP_DISABLE_PIP_VERSION_CHECK=1
"$python" -m pip install --no-index --no-deps --target "$work/site" "$package_dir" >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log"; echo "FAIL: pip install"; exit 1; }
[ ! -e "$work/site/zarvo/_location.py" ] || { echo "FAIL: the wheel carries a build's _location.py"; exit 1; }
cd "$work"
PYTHONPATH="$work/site" "$python" -c '
import sys, zarvo
assert zarvo.__file__.startswith(sys.argv[1]), zarvo.__file__
data = b"pip installed " * 1000
assert zarvo.decompress(zarvo.compress(data, 0, "b"), "b") == data
print("installed", zarvo.__version__, "from", zarvo.__file__)
' "$work/site"
