#!/usr/bin/env bash
# Runs every benchmark of the release build. Each prints its own figure beside
# the reference it is compared with; nothing here passes or fails on speed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
status=0
# Benchmarks measure what every launch does; Halvio Camera's activation happens
# once per build, and there is no camera service for it here.
export HALVIO_DISABLE_SYSTEM_EXTENSION_ACTIVATION=1
while IFS= read -r bench; do
  echo "-- $(basename "$bench")"
  "$bench" --benchmark_min_time="${HALVIO_BENCH_MIN_TIME:-0.2}" || status=1
done < <(find "$build/bench" -type f -executable -name 'bench-*' | sort)
# End-to-end measurements that need running processes are scripts of their own.
while IFS= read -r script; do
  echo "-- $(basename "$script")"
  bash "$script" "$build" || status=1
done < <(find "$root/bench" -type f -name '*.sh' | sort)
exit $status
