#!/usr/bin/env bash
# Runs every benchmark of the release build. Each prints its own figure beside
# the reference it is compared with; nothing here passes or fails on speed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
status=0
while IFS= read -r bench; do
  echo "-- $(basename "$bench")"
  "$bench" --benchmark_min_time="${HALVIO_BENCH_MIN_TIME:-0.2}" || status=1
done < <(find "$build/bench" -type f -executable -name 'bench-*' | sort)
exit $status
