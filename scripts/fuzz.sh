#!/usr/bin/env bash
# Fuzzes the host's readers of outside input with libFuzzer (clang 14, with
# AddressSanitizer and UndefinedBehaviorSanitizer) in a build tree of its own.
#   scripts/fuzz.sh TARGET SECONDS   one target; its corpus grows in build/fuzz/corpus/TARGET
#   scripts/fuzz.sh all SECONDS      each target in turn
#   scripts/fuzz.sh list             the targets
# FUZZ_JOBS=N runs up to N targets at once (each fuzzer uses one core).
# A finding is written to build/fuzz/findings/TARGET/; once fixed, keep the input
# in fuzz/corpus/TARGET/ so that the test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(update_archive diff_manifest signature_token store_readers widget_record property_list url_routing image_decode bridge_value ads_texts)
if [ "${1:-}" = list ]; then printf '%s\n' "${targets[@]}"; exit 0; fi
if [ $# -ne 2 ]; then echo "usage: $0 TARGET|all SECONDS" >&2; exit 2; fi
bash scripts/setup.sh
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVI_FUZZ=ON -DQUORVI_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
selected=("$1")
[ "$1" = all ] && selected=("${targets[@]}")
for t in "${selected[@]}"; do
  cmake --build build/fuzz -j "$(nproc)" --target "fuzz_$t" >/dev/null
done
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp
run() {
  local t=$1 seconds=$2 dict=()
  mkdir -p "build/fuzz/corpus/$t" "build/fuzz/findings/$t"
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  { echo "== $t: $seconds s"
    "build/fuzz/fuzz/fuzz_$t" "build/fuzz/corpus/$t" "fuzz/corpus/$t" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="build/fuzz/findings/$t/" 2>&1 | grep -E '^(#[0-9]+.*(DONE|pulse)|stat::|==[0-9]+==ERROR|SUMMARY|fuzz check)' || true
  } > "build/fuzz/$t.log"
  cat "build/fuzz/$t.log"
}
jobs=${FUZZ_JOBS:-1}
for t in "${selected[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run "$t" "$2" &
done
wait
