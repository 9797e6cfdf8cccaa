#!/usr/bin/env bash
# Installs what is missing, builds, and runs HalvioDesktop on the bundled demo
# site served from 127.0.0.1.
#
# With a display the application runs until you quit it (Ctrl+Q). Without one
# it runs under Xvfb for a few seconds, saves a screenshot to
# build/demo/halvio-desktop.png and exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# The build tree to use; "build" unless told otherwise.
build=${HALVIO_BUILD_DIR:-build}

if [[ "${1:-}" != --in-session ]]; then
  scripts/install-deps.sh
  HALVIO_JOBS=${HALVIO_JOBS:-$(nproc)} scripts/build.sh "$build"
  mode=interactive
  [[ -n "${DISPLAY:-}" ]] || mode=headless
  exec scripts/with-session.sh "$0" --in-session "$mode"
fi
mode=$2

demo=$root/$build/demo
mkdir -p "$demo/bin"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# The demo web site on a free port of 127.0.0.1.
coproc SITE { exec "$root/$build/bin/halvio-demo-server" --port 0; }
pids+=("$SITE_PID")
read -r -t 10 site_url <&"${SITE[0]}" || { echo "demo: the demo site did not start" >&2; exit 1; }
echo "demo: site at $site_url"

# ---- camera service and camera extensions -----------------------------------
# Start the camera service and the camera extensions here (append their pids
# to "pids" so that they are stopped on exit).
# -----------------------------------------------------------------------------

# A copy of the program whose bundle settings point at the local site: a
# plain-http loopback address makes it a local development build (no update
# check, no Website menu).
cp "$root/$build/bin/halvio-desktop" "$demo/bin/halvio-desktop"
cat > "$demo/bin/halvio-desktop.bundle.ini" <<INI
[Bundle]
CFBundleDisplayName=Halvio Desktop
CFBundleShortVersionString=0.1.0
CFBundleVersion=1
HalvioWebURL=$site_url
INI

if [[ "$mode" == interactive ]]; then
  "$demo/bin/halvio-desktop"
  exit 0
fi

log=$demo/halvio-desktop.log
HALVIO_LAUNCH_TRACE=1 HALVIO_LOG=stderr "$demo/bin/halvio-desktop" 2> "$log" &
pids+=("$!")
for _ in $(seq 1 300); do
  grep -q '^halvio-launch main-page-finished' "$log" && break
  sleep 0.1
done
grep -q '^halvio-launch main-page-finished' "$log" || echo "demo: the page did not finish loading in 30 s" >&2
sleep 1
import -window root "$demo/halvio-desktop.png"
echo "demo: screenshot saved to $build/demo/halvio-desktop.png"
