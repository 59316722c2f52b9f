#!/usr/bin/env bash
# Times the window (driven offscreen by lexitally-bench-window) against lexitally-cli on the
# same generated workloads, mode and method, run side by side, and prints the medians: time
# from "Start Counting" to "Done.", peak memory, the longest freeze of the window's thread,
# and the memory still held after "Clear Results".
set -euo pipefail
export LC_ALL=C

usage() {
  cat <<'USAGE'
usage: bench/window.sh [--small N] [--large N] [--rows N] [--runs N] [--build-dir DIR]
                       [--cases LIST]
  --small N       small workbooks (20 rows each) in the small workload (default 5000)
  --large N       workbooks in the large workload (default 20)
  --rows N        data rows per worksheet of the large workload (default 10000)
  --runs N        timed runs of each program per case (default 3)
  --build-dir DIR release build folder (default build/ in the source tree)
  --cases LIST    space-separated cases WORKLOAD:METHOD:MODE (default: every one), where
                  WORKLOAD is small|large, METHOD memory|database, MODE combined|perfile
USAGE
}

die() {
  echo "bench: $*" >&2
  exit 1
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
small=5000
large=20
rows=10000
runs=3
cases=""

while (($#)); do
  case "$1" in
    --small | --large | --rows | --runs)
      [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || die "$1 wants a positive whole number"
      declare "${1#--}=$2"
      shift 2
      ;;
    --build-dir)
      [[ $# -ge 2 ]] || die "--build-dir wants a folder"
      build=$(realpath -m "$2")
      shift 2
      ;;
    --cases)
      [[ $# -ge 2 ]] || die "--cases wants a list"
      cases=$2
      shift 2
      ;;
    -h | --help)
      usage
      exit 0
      ;;
    *)
      usage >&2
      exit 2
      ;;
  esac
done

bin="$build/bin"
for tool in lexitally-cli lexitally-bench-window lexitally-bench-generate; do
  [[ -x $bin/$tool ]] || die "$bin/$tool is missing: build the release tree first"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lexitally-window-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The small workload spreads its workbooks over folders of 100, as a user's tree would.
"$bin/lexitally-bench-generate" "$work/small-flat" --workbooks "$small" --rows 20 >/dev/null
i=0
for f in "$work"/small-flat/*; do
  d="$work/small/$(printf 'folder-%03d' $((i / 100)))"
  mkdir -p "$d"
  mv "$f" "$d/"
  i=$((i + 1))
done
"$bin/lexitally-bench-generate" "$work/large" --workbooks "$large" --rows "$rows" >/dev/null

if [[ -z $cases ]]; then
  for w in small large; do
    for m in memory database; do
      for o in combined perfile; do cases+="$w:$m:$o "; done
    done
  done
fi

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

printf '%-24s %9s %9s %6s %9s %9s %6s %10s %10s\n' case window_s cli_s ratio window_MB cli_MB ratio freeze_ms clear_MB
for c in $cases; do
  IFS=: read -r workload method mode <<<"$c"
  : >"$work/w" && : >"$work/c"
  flags=(--format tsv --method "$method")
  [[ $mode == perfile ]] && flags+=(--per-file)
  for ((r = 0; r < runs; r++)); do
    # Alternated, so that the machine's load falls on both alike.
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} \
      "$bin/lexitally-bench-window" "$work/$workload" "$method" "$mode" 2>/dev/null >>"$work/w" ||
      die "the window's run of $c failed"
    /usr/bin/time -f '%e %M' -o "$work/t" "$bin/lexitally-cli" "${flags[@]}" "$work/$workload" \
      >/dev/null 2>&1 || die "lexitally-cli's run of $c failed"
    cat "$work/t" >>"$work/c"
  done
  field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" "$work/w" | median; }
  ws=$(field seconds)
  wk=$(field peak_kb)
  fz=$(field freeze_ms)
  ck=$(field after_clear_kb)
  cs=$(awk '{print $1}' "$work/c" | median)
  cm=$(awk '{print $2}' "$work/c" | median)
  awk -v c="$c" -v ws="$ws" -v cs="$cs" -v wk="$wk" -v cm="$cm" -v fz="$fz" -v ck="$ck" 'BEGIN {
    printf "%-24s %9.2f %9.2f %6.2f %9.0f %9.0f %6.2f %10.0f %10.0f\n",
      c, ws, cs, (cs > 0 ? ws / cs : 0), wk / 1024, cm / 1024, (cm > 0 ? wk / cm : 0), fz, ck / 1024
  }'
done
