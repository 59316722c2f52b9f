#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer, in
# build-fuzz) and runs each for a while, one after the other:
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# Default: 300 seconds for every target. The machine is shared: each run is niced and uses
# one job. What the fuzzer learns is kept in build-fuzz/fuzz-corpus/TARGET, so a later run
# goes on from there; inputs that crash, hang or exhaust memory land in fuzz/findings/TARGET
# (ignored by git), and every run adds a line to fuzz/findings/sessions.tsv.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
findings="$root/fuzz/findings"
corpus="${LEXITALLY_CORPUS_DIR:-$root/../shared/corpus}"
all_targets=(fuzz_ooxml fuzz_ooxml_xml fuzz_ods fuzz_ods_xml fuzz_xls fuzz_biff fuzz_xlsb fuzz_text fuzz_zip fuzz_words)

seconds=${1:-300}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [SECONDS_PER_TARGET] [TARGET...]" >&2; exit 2 ;;
esac
for t in "${targets[@]}"; do
  case " ${all_targets[*]} " in
    *" $t "*) ;;
    *) echo "fuzz: unknown target $t (known: ${all_targets[*]})" >&2; exit 2 ;;
  esac
done

clang=$(command -v clang++-14 || command -v clang++ || true)
clang_c=$(command -v clang-14 || command -v clang || true)
if [ -z "$clang" ] || [ -z "$clang_c" ]; then
  echo "fuzz: clang is needed (apt-get install clang)" >&2
  exit 1
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$clang_c" -DCMAKE_CXX_COMPILER="$clang" \
    -DLEXITALLY_FUZZ=ON -DLEXITALLY_SANITIZE=ON -DLEXITALLY_BUILD_APP=OFF
fi
nice -n 19 ninja -C "$build" -j 2 lexitally-fuzz-seeds "${targets[@]}"

seeds="$build/fuzz-seeds"
if [ ! -d "$seeds" ]; then
  "$build/bin/lexitally-fuzz-seeds" "$corpus" "$seeds.tmp" >/dev/null
  mv "$seeds.tmp" "$seeds"
fi

# Leaks inside the libraries' one-time set-up (GLib type registration) are not ours.
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

max_len_of() {
  case "$1" in
    fuzz_words) echo 4096 ;;
    fuzz_text | fuzz_ooxml_xml | fuzz_ods_xml) echo 262144 ;;
    *) echo 1048576 ;;
  esac
}

count_findings() {
  find "$1" -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \
    -o -name 'slow-unit-*' \) | wc -l
}

mkdir -p "$findings"
[ -f "$findings/sessions.tsv" ] ||
  printf 'started\ttarget\tseconds\truns\tcorpus\tfindings\n' >"$findings/sessions.tsv"
summary=()
for t in "${targets[@]}"; do
  work="$build/fuzz-corpus/$t"
  logs="$build/fuzz-logs/$t"
  mkdir -p "$work" "$logs" "$findings/$t"
  dict=()
  case "$t" in
    fuzz_ooxml_xml | fuzz_ods_xml) dict=(-dict="$root/fuzz/xml.dict") ;;
  esac
  before=$(count_findings "$findings/$t")
  started=$(date -u +%Y-%m-%dT%H:%M:%SZ)
  echo "fuzz: $t for $seconds s"
  begin=$(date +%s)
  deadline=$((begin + seconds))
  runs=0
  # A finding ends the fuzzer early: it starts again for the time that is left (a few times
  # at most), so that one shallow finding does not use up the target's turn.
  for attempt in 1 2 3 4 5; do
    left=$((deadline - $(date +%s)))
    [ "$left" -ge 10 ] || break
    # -jobs=1 runs the fuzzer in one child whose output goes to fuzz-0.log in the
    # current folder.
    (cd "$logs" && nice -n 19 "$build/bin/$t" -jobs=1 -workers=1 \
      -max_total_time="$left" -timeout=30 -rss_limit_mb=2048 -max_len="$(max_len_of "$t")" \
      -report_slow_units=10 -print_final_stats=1 \
      -artifact_prefix="$findings/$t/" "${dict[@]}" "$work" "$seeds/$t" >/dev/null 2>&1) || true
    log="$logs/fuzz-0.log"
    done_runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" 2>/dev/null | grep -o '[0-9]*$' || true)
    [ -n "$done_runs" ] || done_runs=$(grep -o '^#[0-9]*' "$log" 2>/dev/null | tail -1 | tr -d '#' || true)
    runs=$((runs + ${done_runs:-0}))
    mv "$log" "$logs/$(date -u +%Y-%m-%dT%H:%M:%SZ).log" 2>/dev/null || true
  done
  spent=$(($(date +%s) - begin))
  size=$(find "$work" -type f | wc -l)
  after=$(count_findings "$findings/$t")
  new=$((after - before))
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$started" "$t" "$spent" "$runs" "$size" "$new" \
    >>"$findings/sessions.tsv"
  summary+=("$(printf '%-16s %6ss %12s runs %6s in corpus %4s new findings' \
    "$t" "$spent" "$runs" "$size" "$new")")
done

echo
echo "fuzz: summary"
for line in "${summary[@]}"; do echo "  $line"; done
echo "fuzz: findings in $findings/TARGET (crash-*, timeout-*, oom-*, slow-unit-*)"
awk -F'\t' 'NR > 1 { total[$2] += $3 } END { for (t in total) printf "  %-16s %.2f h in all sessions\n", t, total[t] / 3600 }' \
  "$findings/sessions.tsv" | sort
