#!/usr/bin/env bash
# Unpacks Debian's source of a package, its Debian patches applied, into a
# directory, through apt from the archives the machine installs from: apt runs
# on lists of its own here, so the machine's configuration stays as it is.
#   cmake/fetch-debian-source.sh PACKAGE DIR
set -euo pipefail
package=$1 dir=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/plimvard-source.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial" "$work/unpacked"
: >"$work/none.list"

# The machine's binary archives, as source archives.
shopt -s nullglob
for sources in /etc/apt/sources.list.d/*.sources; do
  sed -E 's/^Types:.*/Types: deb-src/' "$sources" >"$work/parts/$(basename "$sources")"
done
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$list" ] && sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$list" >"$work/parts/$(basename "$list").list"
done

apt=(apt-get -q -o "Dir::Etc::SourceList=$work/none.list" -o "Dir::Etc::SourceParts=$work/parts"
     -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "APT::Sandbox::User=root")
"${apt[@]}" update >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; exit 1; }
(cd "$work/unpacked" && "${apt[@]}" source "$package" >"$work/source.log" 2>&1) ||
  { cat "$work/source.log" >&2; exit 1; }

unpacked=("$work"/unpacked/*/)
[ ${#unpacked[@]} -eq 1 ] || { echo "fetch-debian-source.sh: no single source tree for $package" >&2; exit 1; }
mkdir -p "$dir"
cp -a "${unpacked[0]}". "$dir"/
grep -m1 -E "^dpkg-source: info: extracting" "$work/source.log" >&2 || true
