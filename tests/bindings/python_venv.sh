#!/usr/bin/env bash
# Makes the virtual environment the Python binding's tests run in: created
# once with the pinned requirements (again when they change), then the
# package built into a wheel and installed afresh, as `pip install
# bindings/python` builds and installs it: in an isolated build environment,
# through the project's CMake in a build directory of pip's own, without
# writing into the source tree.
# Usage: python_venv.sh PYTHON VENV PACKAGE_DIR REQUIREMENTS [PIP_WHEEL_OPTION...]
set -euo pipefail
python=$1 venv=$2 package=$3 requirements=$4
shift 4
if ! cmp -s "$requirements" "$venv/requirements.txt"; then
  rm -rf "$venv"
  "$python" -m venv "$venv"
  "$venv/bin/pip" install --quiet --disable-pip-version-check -r "$requirements"
  cp "$requirements" "$venv/requirements.txt"
fi
wheels="$venv/wheels"
rm -rf "$wheels"
"$venv/bin/pip" wheel --quiet --disable-pip-version-check --no-deps --wheel-dir "$wheels" "$@" "$package"
"$venv/bin/pip" install --quiet --disable-pip-version-check --no-deps --force-reinstall "$wheels"/plimvard-*.whl
