#!/usr/bin/env bash
# The test command. With no argument: every test with AddressSanitizer and
# UndefinedBehaviorSanitizer, then the tests that run on real threads with
# ThreadSanitizer, each in a build tree of its own.
#   scripts/test.sh          both
#   scripts/test.sh --asan   the address/undefined-behaviour run only
#   scripts/test.sh --tsan   the ThreadSanitizer run only
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-all}
case "$mode" in all|--asan|--tsan) ;; *) echo "usage: $0 [--asan|--tsan]" >&2; exit 2;; esac
bash scripts/setup.sh
jobs=$(nproc)
# -O1 with line tables: the sanitizers' reports keep their file:line, and the
# build takes about half the time of -O2 with full debug information.
# The sanitized trees build with clang 14, in about four fifths of g++'s time; the
# program itself and the benchmarks build with g++ (scripts/run.sh).
flags=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
       "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

if [ "$mode" != --tsan ]; then
  cmake -S . -B build/asan -G Ninja "${flags[@]}" -DQUORVI_SANITIZE=ON >/dev/null
  cmake --build build/asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 300
fi

if [ "$mode" != --asan ]; then
  # Only the test programs that hold tests on real threads (the threaded
  # executor, URL sessions against loopback servers, the engine on its queues,
  # the end-to-end runs of the host and the widget extension, the widget's reads) and the two
  # programs those runs start; every test of those programs runs.
  targets=(dispatch_tests foundation_tests system_tests jsc_tests app_tests media_tests carplay_bridge_tests update_tests widget_tests
           Quorvi QuorviWidgetExtension)
  cmake -S . -B build/tsan -G Ninja "${flags[@]}" -DQUORVI_TSAN=ON >/dev/null
  cmake --build build/tsan -j "$jobs" --target "${targets[@]}"
  # JavaScriptCore's concurrent collector stops the script's thread with a signal
  # and waits for its handler; the sanitizer holds a signal back while the thread
  # runs code built without it, so that wait can last for ever. The collector
  # still runs, on the script's thread.
  JSC_useConcurrentGC=0 \
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp" \
    ctest --test-dir build/tsan -j "$jobs" -E '_NOT_BUILT$|^fuzz_replay[.]' --output-on-failure --timeout 300
fi
