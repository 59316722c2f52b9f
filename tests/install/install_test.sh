#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the installed tree elsewhere, and runs
# the moved command line on an installed sample with the database method: the programs
# must find their data relative to themselves, wherever the tree stands.
#   install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
prefix=$work/moved
app_id=example.tarnwell.Lexitally

for file in bin/lexitally-cli share/lexitally/dbBlank.mdb \
  "share/lexitally/Samples/Survey Answers.xlsx" share/lexitally/$app_id.svg \
  share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
  share/icons/hicolor/scalable/apps/$app_id.svg share/icons/hicolor/48x48/apps/$app_id.png \
  share/man/man1/lexitally.1 share/man/man1/lexitally-cli.1 \
  share/bash-completion/completions/lexitally-cli; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
if [ -e "$build/bin/lexitally" ]; then
  [ -f "$prefix/share/lexitally/HAND-M.CUR" ] || { echo "not installed: the pointers"; exit 1; }
fi
# Only the programs stand in bin/.
extra=$(ls "$prefix/bin" | grep -v -x -e lexitally -e lexitally-cli || true)
[ -z "$extra" ] || { echo "in bin/ beside the programs: $extra"; exit 1; }

[ "$("$prefix/bin/lexitally-cli" --version)" = "lexitally-cli $version" ] || {
  echo "wrong version"
  exit 1
}

sample="$prefix/share/lexitally/Samples/Survey Answers.xlsx"
XDG_DATA_HOME=$work/data "$prefix/bin/lexitally-cli" --method database --format tsv \
  "$sample" >"$work/installed.tsv"
XDG_DATA_HOME=$work/data-built "$build/bin/lexitally-cli" --method database --format tsv \
  "$build/bin/Samples/Survey Answers.xlsx" >"$work/built.tsv"
[ -s "$work/installed.tsv" ] || { echo "no words counted"; exit 1; }
cmp "$work/installed.tsv" "$work/built.tsv"
[ -f "$work/data/Tarnwell/Lexitally/dbData.mdb" ] || { echo "no working database"; exit 1; }
echo "the moved tree counts its sample"
