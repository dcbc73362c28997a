#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
#   scripts/test.sh          that run (the fuzz corpora are replayed as tests of it)
#   scripts/test.sh --tsan   then the tests that run on real threads, built with ThreadSanitizer
#   scripts/test.sh --tsan-only
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-}"
case "$mode" in ""|--tsan|--tsan-only) ;; *) echo "usage: $0 [--tsan|--tsan-only]" >&2; exit 2 ;; esac
bash scripts/setup.sh
jobs=$(nproc)
if [ "$mode" != --tsan-only ]; then
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVI_SANITIZE=ON >/dev/null
  cmake --build build/asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 300
fi
if [ -n "$mode" ]; then
  # Only what runs on real threads: the threaded executor, URL sessions over libcurl,
  # the device on the threaded executor, the engine on its queues, and the runs of
  # the two programs.
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVI_TSAN=ON >/dev/null
  cmake --build build/tsan -j "$jobs" --target Quorvi QuorviWidgetExtension dispatch_tests foundation_tests \
    system_tests jsc_tests app_tests update_tests media_tests
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
    ctest --test-dir build/tsan -j "$jobs" --output-on-failure --timeout 600 \
      -R "$(tr '\n' '|' < scripts/tsan-tests.txt | sed 's/|$//')"
fi
