#!/usr/bin/env bash
# Remote media as encoders write it: the host runs examples/remote-media.jsbundle,
# which plays the committed fixtures of media/fixtures/streams, each served by its
# own bench/range_server on 127.0.0.1 (every one with ranges, the Ogg and M4A files
# also without), two tracks whose server drops the connection halfway (with and
# without ranges), then publishes a 4000 x 3000 Now Playing cover and scripts a
# route change with reason 2. Prints the bundle's lines (each track's ON_LOAD
# duration beside the decoded one from the manifest, its progress, its errors),
# the resident memory around the cover, and the requests the servers answered.
# KEEP=1 keeps the work folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVI_TESTS=OFF -DQUORVI_BENCH=ON >/dev/null
cmake --build build/release -j "${JOBS:-$(nproc)}" --target Quorvi range_server >/dev/null

fixtures=media/fixtures/streams
work=$(mktemp -d)
pids=()
host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  if [ -n "${KEEP:-}" ]; then echo "Kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# serve NAME FILE [OPTIONS...]: a range_server for FILE; prints its URL.
serve() {
  local name=$1 file=$2
  shift 2
  build/release/bench/range_server --log "$@" "$file" >"$work/$name.port" 2>"$work/$name.log" &
  pids+=($!)
  for _ in $(seq 100); do grep -q '^port ' "$work/$name.port" 2>/dev/null && break; sleep 0.05; done
  echo "http://127.0.0.1:$(awk '/^port /{ print $2 }' "$work/$name.port")/$(basename "$file")"
}

tracks="["
add() {  # add ID FILE URL [DROP_AT]
  local seconds
  seconds=$(awk -v f="$(basename "$2")" '$1 == f { print $2 }' "$fixtures/manifest.txt")
  [ "$tracks" != "[" ] && tracks+=", "
  tracks+="{\"id\": \"$1\", \"url\": \"$3\", \"seconds\": $seconds${4:+, \"dropAt\": $4}}"
}
for f in index-last.m4a index-first.m4a large-cover.mp3 cbr-no-xing.mp3 vbr-no-header.mp3 large-cover.flac plain.ogg with-cover.ogg; do
  add "$f" "$fixtures/$f" "$(serve "$f" "$fixtures/$f")"
done
for f in index-last.m4a plain.ogg with-cover.ogg; do
  add "$f no-ranges" "$fixtures/$f" "$(serve "$f-whole" "$fixtures/$f" --no-ranges)"
done
drop=$(( $(stat -c %s "$fixtures/cbr-no-xing.mp3") / 2 ))
add "dropped" "$fixtures/cbr-no-xing.mp3" "$(serve dropped "$fixtures/cbr-no-xing.mp3" --drop-after "$drop")" "$drop"
add "dropped no-ranges" "$fixtures/cbr-no-xing.mp3" \
  "$(serve dropped-whole "$fixtures/cbr-no-xing.mp3" --no-ranges --drop-after "$drop")" "$drop"
tracks+="]"
cover=$(serve cover "$fixtures/artwork-4000x3000.jpg")

home="$work/home"
cp -r build/release/Quorvi.app "$work/app"
python3 - "$work/app/main.jsbundle" "$tracks" "$cover" <<'PY'
import sys
bundle = open("examples/remote-media.jsbundle").read()
open(sys.argv[1], "w").write(bundle.replace("@TRACKS@", sys.argv[2]).replace("@COVER@", sys.argv[3]))
PY

build/release/host/Quorvi --home "$home" --app "$work/app" --simulator --exit-after 120 \
  >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
# Resident memory of the host when the bundle marks the moments around the cover.
: >"$work/marks"
while [ -d "/proc/$host_pid/task" ]; do
  for mark in before-cover after-cover; do
    if ! grep -q "^$mark " "$work/marks" && grep -q "mark $mark" "$work/host.out" 2>/dev/null; then
      echo "$mark $(awk '/^VmRSS/{ print $2 }' "/proc/$host_pid/status" 2>/dev/null)" >>"$work/marks"
    fi
  done
  sleep 0.1
done
status=0
wait "$host_pid" || status=$?
host_pid=""

grep '^demo:' "$work/host.out" | grep -v ' mark ' || true
before=$(awk '$1 == "before-cover" { print $2 }' "$work/marks")
after=$(awk '$1 == "after-cover" { print $2 }' "$work/marks")
if [ -n "$before" ] && [ -n "$after" ]; then
  echo "Resident memory: $before kB before the cover, $after kB while it is published (+$(( (after - before) / 1024 )) MB)"
fi
echo "Requests the servers answered:"
for log in "$work"/*.log; do
  sed "s|^range_server: |  $(basename "$log" .log): |" "$log"
done
echo "Host exit status $status"
exit "$status"
