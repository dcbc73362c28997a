#!/usr/bin/env bash
# Builds the host and runs it on its shipped bundle. Extra arguments go to Quorvi.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVI_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target Quorvi
exec build/release/host/Quorvi "$@"
