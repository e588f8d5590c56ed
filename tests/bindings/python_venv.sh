#!/usr/bin/env bash
# Makes the virtual environment the Python binding's tests run in: created
# once with the pinned requirements (again when they change), then the
# package installed afresh from a copy of its sources, as `pip install
# bindings/python` installs it, without writing into the source tree.
# Usage: python_venv.sh PYTHON VENV PACKAGE_DIR REQUIREMENTS
set -euo pipefail
python=$1 venv=$2 package=$3 requirements=$4
if ! cmp -s "$requirements" "$venv/requirements.txt"; then
  rm -rf "$venv"
  "$python" -m venv "$venv"
  "$venv/bin/pip" install --quiet --disable-pip-version-check -r "$requirements"
  cp "$requirements" "$venv/requirements.txt"
fi
copy="$venv/package-source"
rm -rf "$copy"
mkdir -p "$copy"
cp -R "$package/pyproject.toml" "$package/plimvard" "$copy/"
"$venv/bin/pip" install --quiet --disable-pip-version-check --no-deps --no-build-isolation --force-reinstall "$copy"
