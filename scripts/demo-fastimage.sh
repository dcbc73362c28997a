#!/usr/bin/env bash
# "FastImageView" at work for SECONDS (180 by default): examples/image_server.py
# serves generated pictures from two origins on 127.0.0.1, the host runs
# examples/fastimage.jsbundle under --simulator, and its threads, resident memory
# and open files are sampled every 5 seconds. Prints the bundle's first round in
# full, the round count, the samples' range, what the two origins saw of the
# source's headers after a redirect, the tinted snapshot's path, and how many
# requests the fresh "web" picture (max-age=3600) made across all rounds (one).
# KEEP=1 keeps the work folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${SECONDS_TO_RUN:-${1:-180}}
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
cp fuzz/corpus/image_decode/seed-picture.jpg "$work/www/photo.jpg"
cp fuzz/corpus/image_decode/seed-picture.webp "$work/www/photo.webp"
python3 examples/image_server.py "$work/www" "$work/server.log" "$work/ports" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
read -r origin cdn <"$work/ports"

cp -r build/release/Quorvi.app "$work/app"
sed "s/@ORIGIN@/$origin/; s/@CDN@/$cdn/; s/@SECONDS@/$seconds/" examples/fastimage.jsbundle >"$work/app/main.jsbundle"
build/release/host/Quorvi --simulator --home "$work/home" --app "$work/app" --exit-after $((seconds + 60)) \
  >"$work/out" 2>"$work/err" &
host_pid=$!
: >"$work/samples"
while kill -0 "$host_pid" 2>/dev/null; do
  rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$host_pid/status" 2>/dev/null || true)
  [ -n "$rss" ] && echo "$(ls "/proc/$host_pid/task" | wc -l) $rss $(ls "/proc/$host_pid/fd" | wc -l)" >>"$work/samples"
  sleep 5
done
status=0
wait "$host_pid" || status=$?
host_pid=""

grep '^FIV' "$work/out" | grep -v '^FIV round [1-9]' || true
echo "exit status $status; $(grep -c '^FIV round' "$work/out") rounds"
awk 'NR == 1 { tmin = tmax = $1; rmin = rmax = $2; fmax = $3 }
     { if ($1 < tmin) tmin = $1; if ($1 > tmax) tmax = $1; if ($2 < rmin) rmin = $2; if ($2 > rmax) rmax = $2; if ($3 > fmax) fmax = $3; last = $2 }
     END { printf "threads %d to %d; resident memory %d to %d kB, %d kB at the end; at most %d open files\n", tmin, tmax, rmin, rmax, last, fmax }' \
  "$work/samples"
echo "first origin, /away/ and /near/ (the source's headers):"
grep -m2 -E 'GET /(away|near)/' "$work/server.log" | sed 's/^/  /'
echo "after the redirects (port $cdn is the other origin):"
grep -m2 -E 'GET /pic-3[01][.]png' "$work/server.log" | sed 's/^/  /'
grep -c 'X-Count' "$work/err" | sed 's/^/header-not-a-string log lines: /'
echo "requests for the fresh \"web\" picture (max-age=3600) in $(grep -c '^FIV round' "$work/out") rounds: $(grep -c 'GET /fresh/pic-34[.]png' "$work/server.log" || true)"
exit "$status"
