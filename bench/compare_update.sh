#!/usr/bin/env bash
# The update module's content hash and unpacking against sha256sum and unzip -q,
# on one generated package (about 2,000 files, 60 MB). Prints the medians of one
# run and their ratios (ours / the tool's; below 1 is faster).
#   bench/compare_update.sh            REPS=9 BUILD_DIR=build/update-bench by default
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build/update-bench}
reps=${REPS:-9}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVI_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target update_bench >/dev/null
bench="$build/bench/update_bench"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --generate="$work/package"
(cd "$work/package" && zip -q -r "$work/package.zip" .)
(cd "$work/package" && find . -type f -print0 | sort -z >"$work/files")
files=$(tr -cd '\0' <"$work/files" | wc -c)
bytes=$(du -sb "$work/package" | cut -f1)
echo "package: $files files, $((bytes / 1000000)) MB; archive $(($(stat -c %s "$work/package.zip") / 1000000)) MB; $reps repetitions"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms_since() { echo $((($(date +%s%N) - $1) / 1000)) | awk '{ printf "%.3f\n", $1 / 1000 }'; }
sha_all() { (cd "$work/package" && xargs -0 sha256sum <"$work/files" >/dev/null); }
unzip_all() { unzip -q "$work/package.zip" -d "$work/out"; }

# Warm the page cache for both sides.
sha_all
unzip_all

sha_ms=$(for _ in $(seq "$reps"); do
  start=$(date +%s%N); sha_all; ms_since "$start"
done | median)
unzip_ms=$(for _ in $(seq "$reps"); do
  rm -rf "$work/out"; start=$(date +%s%N); unzip_all; ms_since "$start"
done | median)
rm -rf "$work/out"

"$bench" --package="$work/package" --archive="$work/package.zip" --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true --benchmark_out="$work/ours.json" --benchmark_out_format=json >/dev/null 2>&1
ours() {
  python3 -c 'import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b["run_name"].split("/")[0] == sys.argv[2] and b.get("aggregate_name") == "median": print(b["real_time"])' \
    "$work/ours.json" "$1"
}
hash_ms=$(ours BM_ContentHash)
ours_unzip_ms=$(ours BM_Unzip)

printf '%-34s %10s %10s %8s\n' "work" "ours (ms)" "tool (ms)" "ratio"
printf '%-34s %10.1f %10.1f %8.2f\n' "content hash vs sha256sum" "$hash_ms" "$sha_ms" "$(echo "$hash_ms $sha_ms" | awk '{ print $1 / $2 }')"
printf '%-34s %10.1f %10.1f %8.2f\n' "unpacking vs unzip -q" "$ours_unzip_ms" "$unzip_ms" "$(echo "$ours_unzip_ms $unzip_ms" | awk '{ print $1 / $2 }')"
