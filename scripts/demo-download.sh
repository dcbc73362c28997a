#!/usr/bin/env bash
# The chunked downloader at work: a random file (SIZE_MB, 50 by default) served by
# bench/range_server at RATE_MB megabytes per second (10 by default; 0: unlimited),
# the host running examples/download.jsbundle, which downloads it through
# "ChunkedDl", wakes the app for a chunk's background session, suspends and resumes
# the job, and starts a second download of the same file and stops it. While the
# host runs, its threads, resident memory and the output file's size are sampled
# every half second. Prints the bundle's lines, the samples, the chunk requests and
# the SHA-256 sums of both files. KEEP=1 keeps the work folder (the host's and the
# server's logs) for a look afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb=${SIZE_MB:-50}
rate_mb=${RATE_MB:-10}
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVI_TESTS=OFF -DQUORVI_BENCH=ON >/dev/null
cmake --build build/release -j "${JOBS:-$(nproc)}" --target Quorvi range_server >/dev/null

work=$(mktemp -d)
server_pid=""
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  if [ -n "${KEEP:-}" ]; then echo "Kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

head -c $((size_mb * 1000000)) /dev/urandom >"$work/source.bin"
rate=()
[ "$rate_mb" != 0 ] && rate=(--rate "$rate_mb")
build/release/bench/range_server --log "${rate[@]}" "$work/source.bin" >"$work/port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do grep -q '^port ' "$work/port" 2>/dev/null && break; sleep 0.05; done
url="http://127.0.0.1:$(awk '/^port /{ print $2 }' "$work/port")/media.bin?id=1"

home="$work/home"
file="$home/Library/Caches/downloaded.bin"
stopped="$home/Library/Caches/stopped.bin"
cp -r build/release/Quorvi.app "$work/app"
sed -e "s|@URL@|$url|" -e "s|@FILE@|$file|" -e "s|@STOPPED@|$stopped|" \
  -e "s|@LENGTH@|$(stat -c %s "$work/source.bin")|" examples/download.jsbundle >"$work/app/main.jsbundle"

echo "Serving $(stat -c %s "$work/source.bin") bytes at $url${rate[*]:+ (${rate_mb} MB/s)}"
build/release/host/Quorvi --home "$home" --app "$work/app" --simulator --exit-after 600 \
  >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
{
  printf '%6s %8s %12s %14s %14s\n' "time" "threads" "VmRSS kB" "job 1 bytes" "job 2 bytes"
  started=$(date +%s%N)
  while [ -d "/proc/$host_pid/task" ]; do
    threads=$(ls "/proc/$host_pid/task" 2>/dev/null | wc -l)
    rss=$(awk '/^VmRSS/{ print $2 }' "/proc/$host_pid/status" 2>/dev/null || true)
    hwm=$(awk '/^VmHWM/{ print $2 }' "/proc/$host_pid/status" 2>/dev/null || true)
    [ -n "$hwm" ] && echo "$hwm" >"$work/hwm"
    [ "$threads" -gt "$(cat "$work/peak-threads" 2>/dev/null || echo 0)" ] && echo "$threads" >"$work/peak-threads"
    printf '%5.1fs %8s %12s %14s %14s\n' "$(echo "$(date +%s%N) $started" | awk '{ print ($1 - $2) / 1e9 }')" \
      "$threads" "${rss:--}" "$(stat -c %s "$file" 2>/dev/null || echo -)" "$(stat -c %s "$stopped" 2>/dev/null || echo -)"
    sleep 0.5
  done
} >"$work/samples"
status=0
wait "$host_pid" || status=$?
host_pid=""

grep '^demo:' "$work/host.out" || true
echo "Host exit status $status; threads and memory while it ran:"
sed 's/^/  /' "$work/samples"
echo "  peak threads $(cat "$work/peak-threads" 2>/dev/null || echo -), peak resident memory (VmHWM) $(cat "$work/hwm" 2>/dev/null || echo -) kB"
echo "Chunks the server answered:"
sed 's/^range_server: /  /' "$work/server.log"
echo "The stopped job's file: $([ -e "$stopped" ] && echo "still there ($(stat -c %s "$stopped") bytes)" || echo "gone")"
echo "SHA-256:"
sha256sum "$work/source.bin" "$file" | sed "s|$work/||"
exit "$status"
