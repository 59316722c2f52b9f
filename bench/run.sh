#!/usr/bin/env bash
# Times lexitally-cli against the floor of merely inflating the same XML, on a generated,
# reproducible workload. What each figure means: bench/README.md.
set -euo pipefail
export LC_ALL=C

usage() {
  cat <<'EOF'
usage: bench/run.sh [--workbooks N] [--rows N] [--runs N] [--jobs N] [--build-dir DIR]
                    [--baseline CLI] [--scaling]
  --workbooks N   workbooks in the workload (default 20)
  --rows N        data rows per worksheet (default 10000)
  --runs N        least timed runs per command (default 5)
  --jobs N        parallel build jobs (default 2)
  --build-dir DIR release build folder (default build/ in the source tree)
  --baseline CLI  another lexitally-cli (an earlier build) timed side by side on both
                  workloads (--baseline-cli is the same)
  --scaling       then time the floor and both in-memory modes on 5, 10, 20 and 40
                  workbooks, with peak memory
EOF
}

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
number_options="--workbooks --rows --runs --jobs"
workbooks=20
rows=10000
runs=5
jobs=2
seed=1
dictionary=/usr/share/dict/american-english
baseline=
scaling=0

while (($#)); do
  case "$1" in
    --baseline | --baseline-cli)
      [[ $# -ge 2 && -x $2 ]] || die "$1 wants an executable lexitally-cli"
      baseline=$(realpath "$2")
      shift 2
      ;;
    --scaling)
      scaling=1
      shift
      ;;
    *)
      common_option "$@"
      shift "$taken"
      ;;
  esac
done

# Tools, named by the Debian package that brings them.
command -v cmake >/dev/null || die "cmake is missing (apt-get install cmake)"
command -v ninja >/dev/null || die "ninja is missing (apt-get install ninja-build)"
command -v hyperfine >/dev/null || die "hyperfine is missing (apt-get install hyperfine)"
[[ -x /usr/bin/time ]] || die "/usr/bin/time is missing (apt-get install time)"
[[ -r $dictionary ]] || die "$dictionary is missing (apt-get install wamerican)"

# --- Build -----------------------------------------------------------------------------------
if [[ ! -f $build/build.ninja ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
if [[ $build_type != Release ]]; then
  echo "bench: WARNING: $build is a '$build_type' build; its figures say little about a release" >&2
fi
targets=(lexitally-bench-generate lexitally-bench-inflate-floor)
all_targets=$(ninja -C "$build" -t targets all)
if grep -q '^lexitally-cli: ' <<<"$all_targets"; then
  targets+=(lexitally-cli)
fi
ninja -C "$build" -j "$jobs" "${targets[@]}"

bin="$build/bin"
generate="$bin/lexitally-bench-generate"
floor="$bin/lexitally-bench-inflate-floor"
cli="$bin/lexitally-cli"

# --- Workload --------------------------------------------------------------------------------
# Generated once and reused while the parameters, the generator's source and the word list
# stay the same. The OpenDocument workload holds the same cells as the .xlsx one.
fingerprint=$(cat "$root/bench/generate_workload.cpp" "$root/bench/prng.h" "$dictionary" |
  sha256sum | cut -c1-16)
parameters="workbooks=$workbooks rows=$rows seed=$seed source+dictionary=$fingerprint"
half_count=$(((workbooks + 1) / 2))

# generate DIR EXTENSION [generator options...]: fills DIR and DIR-half, lists the files in
# the array `generated`.
generate() {
  local dir=$1 extension=$2
  shift 2
  local stamp="$dir.parameters"
  if [[ -f $stamp && $(<"$stamp") == "$parameters" && -d $dir ]]; then
    echo "bench: reusing the workload in $dir ($parameters)"
  else
    rm -rf "$dir" "$stamp"
    echo "bench: generating the workload into $dir ($parameters)"
    "$generate" "$dir" --workbooks "$workbooks" --rows "$rows" --seed "$seed" "$@"
    echo "$parameters" >"$stamp"
  fi
  mapfile -t generated < <(find "$dir" -maxdepth 1 -name "*.$extension" -type f | LC_ALL=C sort)
  ((${#generated[@]} == workbooks)) || die "$dir holds ${#generated[@]} workbooks, not $workbooks"
  # The first half of the workbooks, hard-linked, to show that peak memory does not grow with
  # the number of workbooks.
  rm -rf "$dir-half"
  mkdir -p "$dir-half"
  for file in "${generated[@]:0:half_count}"; do
    ln "$file" "$dir-half/" 2>/dev/null || cp "$file" "$dir-half/"
  done
}
workload="$build/bench-workload"
generate "$workload" xlsx
files=("${generated[@]}")
ods_workload="$build/bench-workload-ods"
generate "$ods_workload" ods --ods
ods_files=("${generated[@]}")

results="$build/bench-results"
rm -rf "$results"
mkdir -p "$results"

# --- Commands --------------------------------------------------------------------------------
# Each command is kept as hyperfine reads it, one string of shell-quoted words, under a short
# name that keys every table below.
names=(floor ods-floor)
declare -A commands
commands[floor]=$(printf '%q ' "$floor" "${files[@]}")
commands[ods-floor]=$(printf '%q ' "$floor" "${ods_files[@]}")
declare -A notes
# The workload each front-end command reads; its half is the same folder with "-half".
declare -A workload_of

if [[ ! -x $cli ]]; then
  for name in combined per-file database ods; do
    notes[$name]="skipped: $cli is missing (the command-line front end is not built yet)"
  done
  echo "bench: NOTE: $cli is missing: only the inflate floors are timed" >&2
else
  names+=(combined per-file)
  commands[combined]=$(printf '%q ' "$cli" --format tsv --quiet "$workload")
  commands[per-file]=$(printf '%q ' "$cli" --format tsv --quiet --per-file "$workload")
  workload_of[combined]=$workload
  workload_of[per-file]=$workload
  # The database method may not be built in; the front end then says so and the row is skipped.
  probe_err="$results/database-probe.err"
  if "$cli" --format tsv --quiet --method database "${files[0]}" >/dev/null 2>"$probe_err"; then
    names+=(database)
    commands[database]=$(printf '%q ' "$cli" --format tsv --quiet --method database "$workload")
  elif grep -qiE 'not available|unavailable|unknown|unrecognized|unsupported|not supported' \
    "$probe_err"; then
    notes[database]="skipped: $(head -n1 "$probe_err")"
  else
    cat "$probe_err" >&2
    die "lexitally-cli --method database failed on ${files[0]}"
  fi
  names+=(ods)
  commands[ods]=$(printf '%q ' "$cli" --format tsv --quiet --pattern '*.ods' "$ods_workload")
  workload_of[ods]=$ods_workload
fi
# The baseline runs every front-end command as this build does, under the same load.
if [[ -n $baseline ]]; then
  for name in combined per-file database ods; do
    [[ -n ${commands[$name]:-} ]] || continue
    names+=("$name@baseline")
    eval "words=(${commands[$name]})"
    words[0]=$baseline
    commands[$name@baseline]=$(printf '%q ' "${words[@]}")
    workload_of[$name@baseline]=${workload_of[$name]:-}
  done
fi

# --- Peak memory -----------------------------------------------------------------------------
# One untimed run of each command under /usr/bin/time -v. It also shows a failing command's
# own message, which hyperfine would swallow.
declare -A peak_kb peak_half_kb output_rows
measure() { # key command-words...
  local key=$1
  shift
  local out="$results/$key.out" err="$results/$key.err" report="$results/$key.time"
  if ! /usr/bin/time -v -o "$report" "$@" >"$out" 2>"$err"; then
    cat "$err" >&2
    die "command failed: $*"
  fi
  sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$report"
}
peak_kb[floor]=$(measure floor "$floor" "${files[@]}")
echo "bench: $(<"$results/floor.out")"
peak_kb[ods-floor]=$(measure ods-floor "$floor" "${ods_files[@]}")
echo "bench: $(<"$results/ods-floor.out")"
for name in "${names[@]:2}"; do
  # printf %q only escapes what the shell would split, so eval restores the exact words.
  eval "words=(${commands[$name]})"
  peak_kb[$name]=$(measure "$name" "${words[@]}")
  output_rows[$name]=$(wc -l <"$results/$name.out")
  if [[ $name != database* ]]; then
    words[-1]="${workload_of[$name]}-half"
    peak_half_kb[$name]=$(measure "$name-half" "${words[@]}")
  fi
done
# The same cells must give the same words in either format.
if [[ -n ${output_rows[ods]:-} ]] && ! cmp -s "$results/combined.out" "$results/ods.out"; then
  echo "bench: WARNING: the .ods workload counts other words than the .xlsx one" \
    "(diff $results/combined.out $results/ods.out)" >&2
fi

# --- Timing ----------------------------------------------------------------------------------
hyperfine_args=(-N --warmup 1 --min-runs "$runs" --export-csv "$results/hyperfine.csv"
  --export-json "$results/hyperfine.json")
for name in "${names[@]}"; do
  hyperfine_args+=(-n "$name" "${commands[$name]}")
done
hyperfine "${hyperfine_args[@]}"

# --- Summary ---------------------------------------------------------------------------------
# hyperfine.csv: command,mean,stddev,median,user,system,min,max
declare -A median cores
while IFS=, read -r name mean _ med user system _; do
  [[ $name == command ]] && continue
  median[$name]=$med
  cores[$name]=$(awk -v u="$user" -v s="$system" -v m="$mean" 'BEGIN { printf "%.2f", (u + s) / m }')
done <"$results/hyperfine.csv"

declare -A labels=([floor]="(a) inflate floor" [combined]="(b) combined" [per-file]="(c) per-file"
  [database]="(d) database" [ods-floor]="(e) ods floor" [ods]="(f) ods combined")
keys=(floor combined per-file database ods-floor ods)
if [[ -n $baseline ]]; then
  for key in combined per-file database ods; do
    labels[$key@baseline]="${labels[$key]} (baseline)"
    keys+=("$key@baseline")
  done
fi
# Each row's floor, and the row the "x xlsx" column divides by: the same cells as .xlsx, read
# by the same build.
declare -A floor_of=([ods]=ods-floor [ods-floor]=ods-floor [ods@baseline]=ods-floor)
declare -A xlsx_of=([ods]=combined [ods-floor]=floor [ods@baseline]=combined@baseline)
mb() { [[ -n ${1:-} ]] && awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }' || echo "-"; }
ratio() { [[ -n ${1:-} && -n ${2:-} ]] && awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }' || echo "-"; }

echo
echo "Lexitally benchmark: $workbooks workbooks x 2 sheets x $rows rows," \
  "$(awk '{ print $2 }' "$results/floor.out") bytes of .xlsx XML," \
  "$(awk '{ print $2 }' "$results/ods-floor.out") bytes of .ods XML; half = $half_count workbooks"
[[ -n $baseline ]] && echo "baseline: $baseline"
row() { printf '%-30s %9s %8s %8s %6s %9s %13s %10s\n' "$@"; }
row command "median s" "x floor" "x xlsx" cores "peak MB" "half peak MB" "rows out"
for key in "${keys[@]}"; do
  if [[ -z ${median[$key]:-} ]]; then
    [[ -n ${notes[$key]:-} ]] && printf '%-30s %s\n' "${labels[$key]}" "${notes[$key]}"
    continue
  fi
  floor_key=${floor_of[$key]:-floor}
  xlsx_median=
  [[ -n ${xlsx_of[$key]:-} ]] && xlsx_median=${median[${xlsx_of[$key]}]:-}
  row "${labels[$key]}" "$(printf '%.3f' "${median[$key]}")" \
    "$(ratio "${median[$key]}" "${median[$floor_key]}")" \
    "$(ratio "${median[$key]}" "$xlsx_median")" "${cores[$key]}" \
    "$(mb "${peak_kb[$key]}")" "$(mb "${peak_half_kb[$key]:-}")" "${output_rows[$key]:--}"
done
echo "cores: user plus system time over wall time. Raw figures: $results"

# --- Scaling ---------------------------------------------------------------------------------
# The first 5, 10, 20 and 40 workbooks of one workload (workbook i does not depend on how
# many are written): time should grow in step with the workbooks, peak memory stay flat.
((scaling)) || exit 0
[[ -x $cli ]] || die "--scaling needs $cli"
scaling_workload="$build/bench-scaling"
stamp="$scaling_workload.parameters"
scaling_parameters="workbooks=40 rows=$rows seed=$seed source+dictionary=$fingerprint"
if [[ -f $stamp && $(<"$stamp") == "$scaling_parameters" && -d $scaling_workload ]]; then
  echo "bench: reusing the workload in $scaling_workload ($scaling_parameters)"
else
  rm -rf "$scaling_workload" "$stamp"
  echo "bench: generating the workload into $scaling_workload ($scaling_parameters)"
  "$generate" "$scaling_workload" --workbooks 40 --rows "$rows" --seed "$seed"
  echo "$scaling_parameters" >"$stamp"
fi
mapfile -t all < <(find "$scaling_workload" -maxdepth 1 -name '*.xlsx' -type f | LC_ALL=C sort)
((${#all[@]} == 40)) || die "$scaling_workload holds ${#all[@]} workbooks, not 40"
echo
echo "Scaling: the first N workbooks of $scaling_workload"
printf '%-9s %-10s %9s %8s %6s %9s %10s\n' workbooks command "median s" "x floor" cores "peak MB" \
  "rows out"
declare -A repeated_kb=()
for n in 5 10 20 40; do
  subset="$build/bench-scaling-$n"
  rm -rf "$subset"
  mkdir -p "$subset"
  for file in "${all[@]:0:n}"; do
    ln "$file" "$subset/" 2>/dev/null || cp "$file" "$subset/"
  done
  declare -A scaled=(
    [floor]=$(printf '%q ' "$floor" "$subset"/*.xlsx)
    [combined]=$(printf '%q ' "$cli" --format tsv --quiet "$subset")
    [per-file]=$(printf '%q ' "$cli" --format tsv --quiet --per-file "$subset"))
  args=(-N --warmup 1 --min-runs "$runs" --export-csv "$results/scaling-$n.csv")
  declare -A scaled_kb=()
  for name in floor combined per-file; do
    eval "words=(${scaled[$name]})"
    scaled_kb[$name]=$(measure "scaling-$n-$name" "${words[@]}")
    args+=(-n "$name" "${scaled[$name]}")
  done
  hyperfine "${args[@]}" >/dev/null
  declare -A scaled_median=() scaled_cores=()
  while IFS=, read -r name mean _ med user system _; do
    [[ $name == command ]] && continue
    scaled_median[$name]=$med
    scaled_cores[$name]=$(awk -v u="$user" -v s="$system" -v m="$mean" \
      'BEGIN { printf "%.2f", (u + s) / m }')
  done <"$results/scaling-$n.csv"
  for name in floor combined per-file; do
    rows_out=-
    [[ $name == floor ]] || rows_out=$(wc -l <"$results/scaling-$n-$name.out")
    printf '%-9s %-10s %9.3f %8s %6s %9s %10s\n' "$n" "$name" "${scaled_median[$name]}" \
      "$(ratio "${scaled_median[$name]}" "${scaled_median[floor]}")" "${scaled_cores[$name]}" \
      "$(mb "${scaled_kb[$name]}")" "$rows_out"
  done
  # The first workbook under N names: as many workbooks, the same distinct words.
  repeated="$build/bench-scaling-$n-repeated"
  rm -rf "$repeated"
  mkdir -p "$repeated"
  for ((k = 1; k <= n; ++k)); do
    ln "${all[0]}" "$repeated/copy-$k.xlsx" 2>/dev/null || cp "${all[0]}" "$repeated/copy-$k.xlsx"
  done
  repeated_kb[$n]=$(measure "scaling-$n-repeated" "$cli" --format tsv --quiet "$repeated")
done
# A combined count holds every distinct word to the end, so its peak follows them; with the
# words held the same, the number of workbooks alone changes nothing.
echo
printf 'combined peak MB on N copies of one workbook:'
for n in 5 10 20 40; do
  printf ' %s: %s' "$n" "$(mb "${repeated_kb[$n]}")"
done
echo
