#!/usr/bin/env bash
# The car under load: examples/image_server.py serves the 3000 x 3000 cover fixture
# on 127.0.0.1, and the host runs examples/carplay.jsbundle under --simulator
# --carplay: 200 artists show their round covers, an asynchronous map renders the
# bundle's view, and a burst of 100 list updates ends on its last. The host's
# threads and resident memory are sampled every half second. Prints the bundle's
# timings, the samples' range, the host's exit status and any "still busy" line.
# KEEP=1 keeps the work folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVI_TESTS=OFF >/dev/null
cmake --build build/release -j "${JOBS:-$(nproc)}" --target Quorvi >/dev/null

work=$(mktemp -d)
server_pid=""
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  if [ -n "${KEEP:-}" ]; then echo "Kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

mkdir -p "$work/www"
cp media/tests/fixtures/cover-3000.jpg "$work/www/cover.jpg"
python3 examples/image_server.py "$work/www" "$work/server.log" "$work/ports" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
read -r origin _ <"$work/ports"

cp -r build/release/Quorvi.app "$work/app"
sed "s/@ORIGIN@/$origin/" examples/carplay.jsbundle >"$work/app/main.jsbundle"
build/release/host/Quorvi --simulator --carplay --home "$work/home" --app "$work/app" --exit-after 300 \
  >"$work/out" 2>"$work/err" &
host_pid=$!
: >"$work/samples"
while kill -0 "$host_pid" 2>/dev/null; do
  rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$host_pid/status" 2>/dev/null || true)
  [ -n "$rss" ] && echo "$(ls "/proc/$host_pid/task" 2>/dev/null | wc -l) $rss" >>"$work/samples"
  sleep 0.5
done
status=0
wait "$host_pid" || status=$?
host_pid=""

grep -h '^CAR' "$work/out" "$work/err" || true
awk 'NR == 1 { tmin = tmax = $1; rmax = $2 }
     { if ($1 < tmin) tmin = $1; if ($1 > tmax) tmax = $1; if ($2 > rmax) rmax = $2; first = first ? first : $1; last = $1 }
     END { printf "threads %d to %d (%d at the first sample, %d at the last); resident memory at most %d MB\n", tmin, tmax, first, last, rmax / 1024 }' \
  "$work/samples"
grep -h 'still busy' "$work/err" || echo "no thread was still busy at exit"
echo "exit status $status"
exit "$status"
