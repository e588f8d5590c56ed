#!/usr/bin/env bash
# Installs, with apt-get (Debian or Ubuntu), the packages a build needs that
# the machine lacks. With no argument, what the plimvard program needs;
# each argument adds a group:
#   cmake/install-deps.sh                 compiler, CMake, Ninja, libpng
#   cmake/install-deps.sh test            GoogleTest, FFmpeg, Python with venv, Mono, pkg-config, make
#   cmake/install-deps.sh fuzz            clang with libFuzzer and the sanitizer runtimes
#   cmake/install-deps.sh bench           Google Benchmark and libyuv
#   cmake/install-deps.sh windows         the Windows cross compiler, its zlib, Wine (large), and
#                                         dpkg-dev, which unpacks Debian's libpng source for the build
#   cmake/install-deps.sh all             every group
set -euo pipefail

declare -A groups=(
  [base]="g++ cmake ninja-build libpng-dev"
  [test]="libgtest-dev libgmock-dev ffmpeg python3 python3-venv pkg-config make mono-mcs mono-runtime"
  [fuzz]="clang-14 libclang-rt-14-dev"
  [bench]="libbenchmark-dev libyuv-dev"
  [windows]="g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev wine wine64"
)

wanted=(base)
for group in "$@"; do
  if [ "$group" = all ]; then
    wanted+=("${!groups[@]}")
  elif [ -n "${groups[$group]:-}" ]; then
    wanted+=("$group")
  else
    echo "install-deps.sh: unknown group '$group' (use: ${!groups[*]} all)" >&2
    exit 2
  fi
done

missing=()
for group in "${wanted[@]}"; do
  for package in ${groups[$group]}; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "install-deps.sh: installing ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
