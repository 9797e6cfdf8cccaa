#!/usr/bin/env bash
# Configures and builds one build tree. Usage: build.sh DIR [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
jobs=${HALVIO_JOBS:-$(nproc)}
cmake -S "$root" -B "$root/$dir" -G Ninja "$@" > "$root/$dir.configure.log" 2>&1 \
  || { cat "$root/$dir.configure.log"; exit 1; }
# HALVIO_BUILD_TARGET builds one target (and what it needs) instead of all.
cmake --build "$root/$dir" -j "$jobs" ${HALVIO_BUILD_TARGET:+--target "$HALVIO_BUILD_TARGET"}
