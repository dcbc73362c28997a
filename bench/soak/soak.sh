#!/usr/bin/env bash
# Soak run: the Quorvi program runs bench/soak/soak.jsbundle for SECONDS (60 by
# default): promise round trips from 40 timers, player events and progress,
# Now Playing updates, widget-suite writes, and a reload every 3 seconds. Prints
# the settlements sent and received (none lost, none twice), the events, and the
# resident memory after 10 seconds, at its peak and at the end. The host counts
# every call's settlement natively (QUORVI_COUNT_SETTLEMENTS=1) and prints, per
# generation, the calls never settled, settled but never delivered, or settled
# twice. Fails on any of those, when fewer than half the generations the time
# allows (one per 3 s) finished, or when the final memory is more than 10% above
# the 10-second figure.
#   bench/soak/soak.sh [SECONDS]     BUILD_DIR=build/release, or QUORVI=program with QUORVI_APP=app folder
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
if [[ -z "${QUORVI:-}" ]]; then
  build=${BUILD_DIR:-$repo/build/release}
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j3 --target Quorvi >/dev/null
  QUORVI=$build/host/Quorvi
  QUORVI_APP=${QUORVI_APP:-$build/Quorvi.app}
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$QUORVI_APP" "$work/app"
cp "$repo/bench/soak/soak.jsbundle" "$work/app/main.jsbundle"
cp "$work/app/demo-tone.wav" "$work/app/soak-tone.wav"

QUORVI_COUNT_SETTLEMENTS=1 "$QUORVI" --home "$work/home" --app "$work/app" --exit-after "$seconds" >"$work/out" 2>"$work/err" &
pid=$!
peak=0 at10=0 final=0 threads=0
for ((t = 1; t <= seconds + 5; t++)); do
  sleep 1
  rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
  [[ -z "$rss" ]] && break
  ((rss > peak)) && peak=$rss
  ((t == 10)) && at10=$rss
  final=$rss
  threads=$(ls "/proc/$pid/task" 2>/dev/null | wc -l)
done
status=0
wait "$pid" || status=$?

awk -v seconds="$seconds" -v status="$status" -v at10="$at10" -v peak="$peak" -v final="$final" -v threads="$threads" '
  /^soak gen sent/ { g++; sent += $4; received += $6; twice += $8; events += $10; progress += $12; np += $14; writes += $16 }
  /^settlements gen / {
    n++; calls += $6; delivered += $10; gone += $12; inflight += $14; unsettled += $16; undelivered += $18; twiceN += $20
    if ($16 + $18 + $20 > 0) {
      printf "generation %s (%s): %d never settled (call ids %s), %d never delivered (call ids %s), %d settled twice (call ids %s)\n", $3, $4, $16, $22, $18, $23, $20, $24
      faulty++
    }
  }
  END {
    need = int(seconds / 6)
    printf "soak: %d s, exit status %d, %d whole generations (one reload each; at least %d needed)\n", seconds, status, g, need
    printf "settlements in the bundle: sent %d, received %d, lost %d, twice %d\n", sent, received, sent - received, twice
    printf "settlements counted natively over %d generations: calls %d, delivered %d, gone with their set-up %d, in flight at the end %d; never settled %d, never delivered %d, twice %d\n", n, calls, delivered, gone, inflight, unsettled, undelivered, twiceN
    printf "events delivered: %d player events (%d progress); Now Playing updates %d; widget-suite writes %d\n", events, progress, np, writes
    printf "resident memory: %d kB after 10 s, peak %d kB, final %d kB (%.1f%% of the 10-second figure); %d threads at the end\n", at10, peak, final, at10 ? 100 * final / at10 : 0, threads
    if (g < need) print "FAILED: fewer whole generations than the time allows"
    if (n == 0) print "FAILED: the host printed no settlement counts"
    if (faulty > 0) print "FAILED: settlements lost, undelivered or doubled in " faulty " generations (above)"
    if (sent != received || twice > 0) print "FAILED: the bundle saw settlements lost or doubled"
    if (at10 > 0 && final > 1.1 * at10) print "FAILED: the final memory is more than 10% above the 10-second figure"
    bad = (g < need) || (g == 0) || (n == 0) || (faulty > 0) || (sent != received) || (twice > 0) || (at10 > 0 && final > 1.1 * at10)
    exit bad ? 1 : 0
  }' "$work/out" || { echo "soak FAILED" >&2; grep -i "soak failed\|error" "$work/out" "$work/err" | head -5 >&2; exit 1; }
