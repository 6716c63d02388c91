#!/usr/bin/env bash
# Entry point of the peer comparison: compare.sh CORPUS BUILD [options]; see compare.py --help.
set -euo pipefail
if ! command -v python3 >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q python3
fi
exec python3 "$(dirname "$0")/compare.py" "$@"
