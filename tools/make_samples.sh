#!/bin/sh
# Rebuilds the sample workbooks in assets/Samples from tools/make_samples.cpp.
#
# The .xlsx and .csv samples are written directly; the .xls and .ods samples are converted
# from .xlsx sources with LibreOffice in headless mode. LibreOffice is needed only here, on
# the machine that regenerates the samples, never to build or run Lexitally:
#   apt-get install -y --no-install-recommends libreoffice-calc-nogui
# "Survey Answers.xlsx" is kept as it is.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
samples="$root/assets/Samples"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

c++ -std=c++20 -O1 -Wall -Wextra -Werror -o "$work/make_samples" "$root/tools/make_samples.cpp" \
  $(pkg-config --cflags --libs xlsxwriter)
mkdir "$work/out"
"$work/make_samples" "$work/out"

convert() {  # convert SOURCE.xlsx FORMAT
  HOME="$work" soffice --headless --norestore --convert-to "$2" --outdir "$work/out" \
    "$work/out/$1" >/dev/null 2>"$work/soffice.log" || { cat "$work/soffice.log" >&2; exit 1; }
  test -s "$work/out/${1%.xlsx}.$2" || { echo "conversion of $1 to $2 failed" >&2; exit 1; }
}
convert "Project Log.xlsx" xls
convert "Pride and Prejudice - Chapter 1.xlsx" ods
rm "$work/out/Project Log.xlsx" "$work/out/Pride and Prejudice - Chapter 1.xlsx"

cp "$work/out/"* "$samples/"
ls -l "$samples"
