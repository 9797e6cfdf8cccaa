#!/usr/bin/env bash
# Installs both camera extensions of a build: starts the camera service when it is not running, activates
# the "Halvio Camera" and "Tirnelo" extension directories (approving them), and waits until camera-client
# lists both cameras with their streams.
# Usage: scripts/install-cameras.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
service="$build/bin/camera-service"
client="$build/bin/camera-client"
for program in "$service" "$client"; do
  [[ -x "$program" ]] || { echo "install-cameras: $program is missing; build first" >&2; exit 1; }
done
if [[ -z "${XDG_RUNTIME_DIR:-}" && -z "${HALVIO_CAMERA_RUNTIME_DIR:-}" ]]; then
  echo "install-cameras: set XDG_RUNTIME_DIR (or HALVIO_CAMERA_RUNTIME_DIR) to a private directory" >&2
  exit 1
fi
bundles=()
while IFS= read -r bundle; do bundles+=("$bundle"); done < <(find "$build/extensions" -maxdepth 1 -name '*.systemextension' | sort)
[[ ${#bundles[@]} -eq 2 ]] || { echo "install-cameras: expected two extensions in $build/extensions" >&2; exit 1; }

# Waits up to $1 seconds for a command to succeed.
wait_for() {
  local seconds=$1
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

if ! "$client" list >/dev/null 2>&1; then
  place="${XDG_RUNTIME_DIR:-${HALVIO_CAMERA_RUNTIME_DIR}}"
  log="$place/halvio-camera-service.log"
  echo "starting the camera service (log: $log; stop it with: kill \$(cat $place/halvio-camera-service.pid))"
  setsid "$service" </dev/null >>"$log" 2>&1 &
  echo $! >"$place/halvio-camera-service.pid"
  wait_for 10 "$client" list >/dev/null 2>&1 || { echo "install-cameras: the camera service did not start" >&2; exit 1; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for bundle in "${bundles[@]}"; do
  identifier=$(basename "$bundle" .systemextension)
  "$service" activate "$bundle" >"$work/activate.out" 2>&1 &
  activation=$!
  # An activation waits for the user's approval; this command is that approval.
  for ((i = 0; i < 100; i++)); do
    kill -0 "$activation" 2>/dev/null || break
    if grep -q "needs approval" "$work/activate.out"; then
      "$service" approve "$identifier" >/dev/null
      break
    fi
    sleep 0.1
  done
  if ! wait "$activation"; then
    cat "$work/activate.out" >&2
    echo "install-cameras: activating $identifier failed" >&2
    exit 1
  fi
  echo "activated $identifier"
done

has_cameras() {
  local listing
  listing=$("$client" list 2>/dev/null) || return 1
  grep -q '"Halvio Camera"' <<<"$listing" && grep -q '"Halvio Camera Stream"' <<<"$listing" \
    && grep -q '"Tirnelo"' <<<"$listing" && grep -q '"Tirnelo.Video"' <<<"$listing" \
    && grep -q '"Tirnelo.Input"' <<<"$listing"
}
if ! wait_for 15 has_cameras; then
  "$client" list >&2 || true
  echo "install-cameras: the cameras did not appear" >&2
  exit 1
fi
"$client" list
