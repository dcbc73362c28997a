#!/usr/bin/env bash
# Ads soak run: the Quorvi program runs bench/soak/ads_soak.jsbundle with
# --simulator over the ads demo application (its Info.plist holds the ads
# configuration) for SECONDS (60 by default): interstitials loaded under reused
# ids, shown and closed, banners made and destroyed, and bursts of
# setRequestConfiguration calls. Prints the totals and the resident memory after
# 10 and 60 seconds, at its peak and at the end; fails when a cycle failed, an ad could
# not be closed, or the final memory is more than 5 MB above the 10-second figure.
#   bench/soak/ads_soak.sh [SECONDS]   BUILD_DIR=build/release, or QUORVI=program with QUORVI_APP=app folder
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
if [[ -z "${QUORVI:-}" ]]; then
  build=${BUILD_DIR:-$repo/build/release}
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j3 --target Quorvi quorvi_ads_demo_folder >/dev/null
  QUORVI=$build/host/Quorvi
  QUORVI_APP=${QUORVI_APP:-$build/QuorviAdsDemo.app}
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$QUORVI_APP" "$work/app"
cp "$repo/bench/soak/ads_soak.jsbundle" "$work/app/main.jsbundle"

"$QUORVI" --simulator --home "$work/home" --app "$work/app" --exit-after "$seconds" >"$work/out" 2>"$work/err" &
pid=$!
peak=0 at10=0 at60=0 final=0 threads=0
for ((t = 1; t <= seconds + 5; t++)); do
  sleep 1
  rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
  [[ -z "$rss" ]] && break
  ((rss > peak)) && peak=$rss
  ((t == 10)) && at10=$rss
  ((t == 60)) && at60=$rss
  final=$rss
  threads=$(ls "/proc/$pid/task" 2>/dev/null | wc -l)
done
status=0
wait "$pid" || status=$?

awk -v seconds="$seconds" -v status="$status" -v at10="$at10" -v at60="$at60" -v peak="$peak" -v final="$final" -v threads="$threads" '
  /^ads soak shows/ { shows = $4; closed = $6; banners = $8; configurations = $10; events = $12; failures = $14 }
  /ads soak FAILED/ { failed++ }
  END {
    printf "ads soak: %d s, exit status %d\n", seconds, status
    printf "interstitials shown %d, closed %d; banners made and destroyed %d; setRequestConfiguration calls %d; ad events %d; failed cycles %d\n", shows, closed, banners, configurations, events, failures + failed
    printf "resident memory: %d kB after 10 s, %d kB after 60 s, peak %d kB, final %d kB (%+d kB on the 10-second figure); %d threads at the end\n", at10, at60, peak, final, final - at10, threads
    bad = (shows == 0) || (closed + 1 < shows) || (failures + failed > 0) || (at10 > 0 && final > at10 + 5120)
    exit bad ? 1 : 0
  }' "$work/out" || { echo "ads soak FAILED" >&2; grep -i "failed\|error" "$work/out" "$work/err" | head -5 >&2; exit 1; }
