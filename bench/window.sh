#!/usr/bin/env bash
# Times the window (driven offscreen by lexitally-bench-window) against lexitally-cli on the
# same generated workloads, mode and method, run side by side, and prints the medians: time
# from "Start Counting" to "Done.", peak memory, the longest freeze of the window's thread,
# and the memory held before the run and after "Clear Results".
set -euo pipefail
export LC_ALL=C

usage() {
  cat <<'USAGE'
usage: bench/window.sh [--small N] [--small-rows N] [--large N] [--rows N] [--runs N]
                       [--build-dir DIR] [--baseline DIR] [--cli-format FORMAT] [--exports]
                       [--cases LIST]
  --small N       small workbooks in the small workload, in folders of 100 (default 20000)
  --small-rows N  data rows per worksheet of a small workbook (default 20)
  --large N       workbooks in the large workload (default 20)
  --rows N        data rows per worksheet of the large workload (default 10000)
  --runs N        timed runs of each program per case (default 3)
  --build-dir DIR release build folder (default build/ in the source tree)
  --baseline DIR  also time the lexitally-bench-window of another release build's bin/
                  folder (an earlier commit, say), alternated with the others
  --cli-format F  the command line's --format (default text: it holds every row until the
                  end, as the window's list does; tsv writes rows as they come)
  --exports       the window also copies the results to the clipboard and saves them as a
                  text file and a workbook; their longest freezes are printed too
  --cases LIST    space-separated cases WORKLOAD:METHOD:MODE (default: every one), where
                  WORKLOAD is small|large, METHOD memory|database, MODE combined|perfile
USAGE
}

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
number_options="--small --small-rows --large --rows --runs"
small=20000
small_rows=20
large=20
rows=10000
runs=3
cases=""
baseline=""
cli_format=text
exports=""

while (($#)); do
  case "$1" in
    --baseline)
      [[ $# -ge 2 && -x $2/lexitally-bench-window ]] || die "--baseline wants a bin/ folder"
      baseline=$(realpath "$2")
      shift 2
      ;;
    --cli-format)
      [[ $# -ge 2 && $2 =~ ^(text|csv|tsv|json)$ ]] || die "--cli-format wants text, csv, tsv or json"
      cli_format=$2
      shift 2
      ;;
    --exports)
      exports=--exports
      shift
      ;;
    --cases)
      [[ $# -ge 2 ]] || die "--cases wants a list"
      cases=$2
      shift 2
      ;;
    *)
      common_option "$@"
      shift "$taken"
      ;;
  esac
done

bin="$build/bin"
for tool in lexitally-cli lexitally-bench-window lexitally-bench-generate; do
  [[ -x $bin/$tool ]] || die "$bin/$tool is missing: build the release tree first"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lexitally-window-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The command line's working database of its own, not the user's (nor another run's).
export XDG_DATA_HOME="$work/cli-data"

# The small workload spreads its workbooks over folders of 100, as a user's tree would.
"$bin/lexitally-bench-generate" "$work/small-flat" --workbooks "$small" --rows "$small_rows" >/dev/null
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

# One run of the window: its figures, one line of key=value pairs.
window_run() { # BIN_DIR WORKLOAD METHOD MODE
  QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} \
    "$1/lexitally-bench-window" "$work/$2" "$3" "$4" $exports 2>"$work/err" ||
    {
      cat "$work/err" >&2
      die "the window's run of $2:$3:$4 failed"
    }
}

echo "load before: $(uptime | sed 's/.*load average: //')"
head='%-22s %8s %8s %6s %8s %8s %8s %9s %9s %8s %8s'
[[ -n $exports ]] && head+=' %8s %8s %8s'
# shellcheck disable=SC2059
printf "$head\n" case window_s cli_s ratio win_MB cli_MB limit_MB freeze_ms before_MB clear_MB clear_ms \
  ${exports:+copy_fz save_fz book_fz}
for c in $cases; do
  IFS=: read -r workload method mode <<<"$c"
  : >"$work/w" && : >"$work/c" && : >"$work/b"
  flags=(--format "$cli_format" --method "$method" --quiet -o "$work/out")
  [[ $mode == perfile ]] && flags+=(--per-file)
  for ((r = 0; r < runs; r++)); do
    # Alternated, so that the machine's load falls on all alike.
    window_run "$bin" "$workload" "$method" "$mode" >>"$work/w"
    /usr/bin/time -f '%e %M' -o "$work/t" "$bin/lexitally-cli" "${flags[@]}" "$work/$workload" \
      >/dev/null 2>&1 || die "lexitally-cli's run of $c failed"
    cat "$work/t" >>"$work/c"
    [[ -n $baseline ]] && window_run "$baseline" "$workload" "$method" "$mode" >>"$work/b"
    rm -f "$work/out"
  done
  cs=$(awk '{print $1}' "$work/c" | median)
  cm=$(awk '{print $2}' "$work/c" | median)
  report() { # LABEL FILE
    field() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" "$2" | median; }
    awk -v c="$1" -v ws="$(field seconds "$2")" -v cs="$cs" -v wk="$(field peak_kb "$2")" \
      -v cm="$cm" -v fz="$(field freeze_ms "$2")" -v bk="$(field before_kb "$2")" \
      -v ck="$(field after_clear_kb "$2")" -v cl="$(field clear_ms "$2")" \
      -v xc="$(field copy_freeze_ms "$2")" -v xs="$(field save_freeze_ms "$2")" \
      -v xb="$(field workbook_freeze_ms "$2")" -v ex="$exports" 'BEGIN {
      printf "%-22s %8.2f %8.2f %6.2f %8.0f %8.0f %8.0f %9s %9s %8s %8s",
        c, ws, cs, (cs > 0 ? ws / cs : 0), wk / 1024, cm / 1024, 2 * cm / 1024 + 50, fz,
        (bk == "" ? "-" : sprintf("%.0f", bk / 1024)), sprintf("%.0f", ck / 1024), (cl == "" ? "-" : cl)
      if (ex != "") printf " %8s %8s %8s", xc, xs, xb
      printf "\n"
    }'
  }
  report "$c" "$work/w"
  [[ -n $baseline ]] && report "  (baseline)" "$work/b"
done
echo "load after: $(uptime | sed 's/.*load average: //')"
