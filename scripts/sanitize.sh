#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan, the
# system compiler) and runs the whole test suite there:
#   scripts/sanitize.sh [CTEST_ARGUMENTS...]
# Any report of a sanitizer fails the test it happens in. CI keeps to the plain build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan"

# GCC's maybe-uninitialized analysis gives false alarms on instrumented code (here inside
# <regex> and <functional>); every other warning stays an error.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEXITALLY_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS="-Wno-maybe-uninitialized" >/dev/null
nice -n 10 ninja -C "$build" -j 2

# Leaks count as failures; GLib's own one-time allocations for libgsf do not.
# The bounds tests hold a run's peak memory to a limit (scaled for the sanitizers); freed
# blocks waiting in a quarantine of the default 256 MiB would count against it.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:quarantine_size_mb=32"
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The offscreen platform lets the window's tests run without a display.
export QT_QPA_PLATFORM=offscreen
cd "$build"
ctest --output-on-failure -j 2 "$@"
