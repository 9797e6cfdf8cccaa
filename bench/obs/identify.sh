#!/usr/bin/env bash
# The OBS relay's time from a page's "connect" to its Identified event against headless OBS Studio, median
# of 20, beside a bare libsoup client against the same OBS. OBS's server listens on every interface, so it
# all runs in a network namespace of its own (root only; skipped elsewhere).
# Usage: identify.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bench=$build/bench/obs/obs-identify-bench

if [[ ! -x "$bench" ]]; then
  echo "obs-identify: not built in $build (GUI build off?); skipped"
  exit 0
fi
if ! command -v obs > /dev/null; then
  echo "obs-identify: OBS Studio (obs) is not installed; skipped"
  exit 0
fi
exec "$root/scripts/with-private-network.sh" "$bench"
