#!/usr/bin/env bash
# Installs what is missing, builds, and runs HalvioDesktop on the bundled demo
# site served from 127.0.0.1.
#
# Both cameras are installed on the camera service. The demo site opens its
# Output page, HalvioDesktop shows it in its Output window and captures it,
# and every frame reaches both cameras.
#
# With a display the application runs until you quit it (Ctrl+Q); press
# "Start output" on the page. Without one it runs under Xvfb, opens the
# Output page by itself, saves a screenshot to build/demo/halvio-desktop.png
# and a picture of each camera under build/demo/, and exits.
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
service_started=0
cleanup() {
  local pid record
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # Extensions outlive their service, waiting for the next one; the demo's
  # service is not coming back.
  if ((service_started)); then
    for record in "${HALVIO_CAMERA_RUNTIME_DIR:-$XDG_RUNTIME_DIR/halvio-camera}"/extensions/*.pid; do
      [[ -f "$record" ]] && read -r pid _ <"$record" && kill "$pid" 2>/dev/null || true
    done
  fi
}
trap cleanup EXIT

# The demo web site on a free port of 127.0.0.1.
coproc SITE { exec "$root/$build/bin/halvio-demo-server" --port 0; }
pids+=("$SITE_PID")
read -r -t 10 site_url <&"${SITE[0]}" || { echo "demo: the demo site did not start" >&2; exit 1; }
echo "demo: site at $site_url"

# ---- camera service and camera extensions -----------------------------------
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  export XDG_RUNTIME_DIR=$demo/runtime
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
fi
client=$root/$build/bin/camera-client
service_was_running=0
"$client" list >/dev/null 2>&1 && service_was_running=1
scripts/install-cameras.sh "$root/$build"
if ((service_was_running == 0)); then
  pids+=("$(cat "$XDG_RUNTIME_DIR/halvio-camera-service.pid")")
  service_started=1
fi
# Camera applications find the cameras through PipeWire, where it runs.
if pgrep -x camera-pipewire >/dev/null; then
  echo "demo: camera-pipewire already publishes the cameras in PipeWire"
elif [[ -x "$root/$build/bin/camera-pipewire" ]] && timeout 3 pw-cli info 0 >/dev/null 2>&1; then
  "$root/$build/bin/camera-pipewire" >"$demo/camera-pipewire.log" 2>&1 &
  pids+=("$!")
  echo "demo: both cameras are published in PipeWire, for any camera application (log: $build/demo/camera-pipewire.log)"
else
  echo "demo: PipeWire is not running here, so camera applications do not list the cameras; camera-client reads them"
fi

# A copy of the program whose bundle settings point at the local site: a
# plain-http loopback address makes it a local development build (no update
# check, no Website menu).
cp "$root/$build/bin/halvio-desktop" "$demo/bin/halvio-desktop"
# The browser view's web process extension is found beside the program, as in the build tree.
mkdir -p "$demo/lib/halvio-desktop"
ln -sfn "$root/$build/lib/halvio-desktop/web-extensions" "$demo/lib/halvio-desktop/web-extensions"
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

# Headless: the bootstrap page opens the Output page by itself.
sed -i "s|^HalvioWebURL=.*|HalvioWebURL=$site_url?autostart=1|" "$demo/bin/halvio-desktop.bundle.ini"

log=$demo/halvio-desktop.log
HALVIO_LAUNCH_TRACE=1 HALVIO_LOG=stderr "$demo/bin/halvio-desktop" 2> "$log" &
pids+=("$!")
for _ in $(seq 1 300); do
  grep -q '^halvio-launch main-page-finished' "$log" && break
  sleep 0.1
done
grep -q '^halvio-launch main-page-finished' "$log" || echo "demo: the page did not finish loading in 30 s" >&2
# The Output page opens, lays itself out and starts capture; give the cameras a moment.
sleep 4
import -window root "$demo/halvio-desktop.png"
echo "demo: screenshot saved to $build/demo/halvio-desktop.png"
rm -rf "$demo/tirnelo" "$demo/halvio-camera"
"$client" record Tirnelo --frames 1 --out "$demo/tirnelo"
"$client" record "Halvio Camera" --frames 1 --out "$demo/halvio-camera"
echo "demo: camera pictures saved in $build/demo/tirnelo/ and $build/demo/halvio-camera/"
# The capture loop reports its rate every ten seconds.
for _ in $(seq 1 150); do
  grep -q 'Halvio output capture:' "$log" && break
  sleep 0.1
done
grep -h 'Halvio output capture:' "$log" | tail -n 1 || echo "demo: the Output page did not start capture" >&2
