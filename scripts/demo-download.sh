#!/usr/bin/env bash
# The chunked downloader at work: a 50 MB random file served by bench/range_server,
# the host running examples/download.jsbundle, which downloads it through "ChunkedDl"
# and wakes the app for a chunk's background session. Prints the chunk requests,
# the handler's one call and the SHA-256 sums of both files.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVI_TESTS=OFF -DQUORVI_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc)" --target Quorvi range_server >/dev/null

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

head -c 50000000 /dev/urandom >"$work/source.bin"
build/release/bench/range_server --log "$work/source.bin" >"$work/port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do grep -q '^port ' "$work/port" 2>/dev/null && break; sleep 0.05; done
url="http://127.0.0.1:$(awk '/^port /{ print $2 }' "$work/port")/media.bin?id=1"

home="$work/home"
file="$home/Library/Caches/downloaded.bin"
cp -r build/release/Quorvi.app "$work/app"
sed -e "s|@URL@|$url|" -e "s|@FILE@|$file|" -e "s|@LENGTH@|$(stat -c %s "$work/source.bin")|" \
  examples/download.jsbundle >"$work/app/main.jsbundle"

echo "Serving $(stat -c %s "$work/source.bin") bytes at $url"
build/release/host/Quorvi --home "$home" --app "$work/app" --simulator --exit-after 60 2>/dev/null | grep '^demo:'
echo "Chunks the server answered:"
sed 's/^range_server: /  /' "$work/server.log"
echo "SHA-256:"
sha256sum "$work/source.bin" "$file" | sed "s|$work/||"
