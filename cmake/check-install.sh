#!/usr/bin/env bash
# Installs a built tree to a temporary prefix and builds the example against
# the installed files twice, through find_package(Plimvard) and through
# pkg-config, running each build; the installed stand-in must export its
# runtime API alone, none of the tests' controls.
# Usage: cmake/check-install.sh [build-dir], by default the program preset's.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(cd "${1:-$source_dir/build/program}" && pwd)"
example="$source_dir/examples/convert_frame"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
strict_c_flags="-std=c99 -pedantic -Wall -Wextra -Werror"

cmake --install "$build_dir" --prefix "$prefix"

# The loader finds the library under its soname, a consumer links the namelink.
library="$(find "$prefix" -name libPlimvard.so -print -quit)"
[ -n "$library" ] || { echo "check-install: no libPlimvard.so installed" >&2; exit 1; }
soname="$(readelf -d "$library" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
[ -n "$soname" ] && [ -e "$(dirname "$library")/$soname" ] ||
  { echo "check-install: soname '$soname' of $library not installed beside it" >&2; exit 1; }

runtime="$(find "$prefix" -name 'libplimvard_cpurt.so.*.*.*' -print -quit)"
if [ -n "$runtime" ]; then
  echo "== the installed stand-in's exports"
  headers="$source_dir/cpu_runtime/include/cpurt"
  cmake -DNM="${NM:-nm}" -DLIBRARY="$runtime" -DMACRO=CPURT_API \
    -DHEADERS="$headers/api.h,$headers/module.h,$headers/device.h" -P "$source_dir/tests/exports/check_exports.cmake"
fi

echo "== find_package(Plimvard)"
cmake -S "$example" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="$strict_c_flags"
cmake --build "$work/cmake-build"
"$work/cmake-build/convert_frame"

echo "== pkg-config plimvard"
PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name plimvard.pc -print -quit)")"
export PKG_CONFIG_PATH
# shellcheck disable=SC2086,SC2046 # word splitting of the flags is intended
"${CC:-cc}" $strict_c_flags "$example/convert_frame.c" -o "$work/convert_frame" \
  $(pkg-config --cflags --libs plimvard) -Wl,-rpath,"$(pkg-config --variable=libdir plimvard)"
"$work/convert_frame"

echo "== the installed plimvard program"
version="$(sed -n 's/^project(Plimvard VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
"$prefix/bin/plimvard" --version | grep -q "$version" ||
  { echo "check-install: installed plimvard does not report version $version" >&2; exit 1; }
"$prefix/bin/plimvard" demo -o "$work/demo" > /dev/null
[ -s "$work/demo/bars-bt709.png" ] || { echo "check-install: installed plimvard demo wrote no picture" >&2; exit 1; }
