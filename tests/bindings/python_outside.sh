#!/usr/bin/env bash
# Runs a command as a user's program runs: from a new directory outside the
# checkout, without the variables that could point Python or the package at
# another library (PLIMVARD_LIBRARY, PYTHONPATH, LD_LIBRARY_PATH).
# Usage: python_outside.sh COMMAND [ARGUMENT...]
set -euo pipefail
outside="$(mktemp -d)"
trap 'rm -rf "$outside"' EXIT
cd "$outside"
env -u PLIMVARD_LIBRARY -u PYTHONPATH -u LD_LIBRARY_PATH PYTHONDONTWRITEBYTECODE=1 "$@"
