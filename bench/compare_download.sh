#!/usr/bin/env bash
# "ChunkedDl" at its default chunk size (10,485,760 bytes) against curl -s -o, on one
# random file served from disk by bench/range_server on a free port, in its own
# process. Prints the medians of REPS runs (MB/s) and their ratio (ours / curl), then
# the downloading process's peak resident memory for a 50 MB and a SIZE_MB file.
#   bench/compare_download.sh        REPS=5 SIZE_MB=200 BUILD_DIR=build/download-bench by default
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$repo/build/download-bench}
reps=${REPS:-5}
size_mb=${SIZE_MB:-200}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVI_BENCH=ON >/dev/null
cmake --build "$build" -j3 --target range_server download_bench >/dev/null
server_bin="$build/bench/range_server"
bench="$build/bench/download_bench"

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the server on one file; sets url.
serve() {
  if [ -n "$server_pid" ]; then kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; fi
  "$server_bin" "$1" >"$work/port" &
  server_pid=$!
  for _ in $(seq 100); do grep -q '^port ' "$work/port" 2>/dev/null && break; sleep 0.05; done
  url="http://127.0.0.1:$(awk '/^port /{ print $2 }' "$work/port")/media.bin?id=1"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

head -c $((size_mb * 1000000)) /dev/urandom >"$work/big.bin"
head -c $((50 * 1000000)) /dev/urandom >"$work/small.bin"
bytes=$(stat -c %s "$work/big.bin")
serve "$work/big.bin"
echo "file: $bytes bytes from $url; $reps runs each"

# Warm the page cache, and check that both sides get the same bytes.
curl -s -o "$work/curl.bin" "$url"
cmp -s "$work/big.bin" "$work/curl.bin" || { echo "curl got other bytes" >&2; exit 1; }
# Both sides in turns, so that a change in the machine's load reaches both alike;
# curl is timed around its run, ours by Google Benchmark inside the process.
: >"$work/curl.rates"
: >"$work/ours.rates"
for _ in $(seq "$reps"); do
  rm -f "$work/curl.bin"
  start=$(date +%s%N); curl -s -o "$work/curl.bin" "$url"; end=$(date +%s%N)
  echo "$bytes $start $end" | awk '{ printf "%.1f\n", $1 / (($3 - $2) / 1e9) / 1e6 }' >>"$work/curl.rates"
  rm -f "$work/curl.bin"
  "$bench" --url="$url" --length="$bytes" --benchmark_min_time=0.01 \
    --benchmark_out="$work/ours.json" --benchmark_out_format=json >"$work/ours.log" 2>&1 \
    || { cat "$work/ours.log" >&2; exit 1; }
  python3 -c 'import json, sys
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if "error_occurred" in b: sys.exit("download failed: " + b.get("error_message", ""))
    print("%.1f" % (b["bytes_per_second"] / 1e6))' "$work/ours.json" >>"$work/ours.rates"
done
curl_mbs=$(median <"$work/curl.rates")
ours_mbs=$(median <"$work/ours.rates")
echo "curl runs (MB/s): $(tr '\n' ' ' <"$work/curl.rates")"
echo "ours runs (MB/s): $(tr '\n' ' ' <"$work/ours.rates")"

printf '%-36s %10s\n' "download of $size_mb MB" "MB/s"
printf '%-36s %10.1f\n' "curl -s -o" "$curl_mbs"
printf '%-36s %10.1f\n' "ChunkedDl (10,485,760-byte chunks)" "$ours_mbs"
printf '%-36s %10.2f\n' "ratio (ours / curl)" "$(echo "$ours_mbs $curl_mbs" | awk '{ print $1 / $2 }')"

for pair in "50:$work/small.bin" "$size_mb:$work/big.bin"; do
  file=${pair#*:}
  serve "$file"
  peak=$("$bench" --url="$url" --length="$(stat -c %s "$file")" --once | awk '/^VmHWM/{ print $2 }')
  printf 'peak resident memory, %4s MB file: %8s kB\n' "${pair%%:*}" "$peak"
done
