#!/usr/bin/env bash
# Frame pacing of both cameras as a camera application sees it: `camera-client stats` over 10 s each, on a
# camera service of its own, printed beside the reference rates. Prints figures; gates nothing.
# Usage: bench/extensions/pacing.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:?usage: pacing.sh BUILD_DIR}" && pwd)
client="$build/bin/camera-client"
service="$build/bin/camera-service"
halvio="$(ls -d "$build"/extensions/*.desktop.camera-extension.systemextension)"
tirnelo="$(ls -d "$build"/extensions/*.Extension.systemextension)"
seconds=${HALVIO_PACING_SECONDS:-10}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
# A private runtime directory: a camera service already running elsewhere is left alone.
export XDG_RUNTIME_DIR="$work" HALVIO_CAMERA_RUNTIME_DIR="$work/camera"
"$service" >"$work/service.log" 2>&1 &
pids+=($!)
"$halvio"/halvio-camera-extension >/dev/null 2>&1 &
pids+=($!)
"$tirnelo"/tirnelo-extension >/dev/null 2>&1 &
pids+=($!)
for ((i = 0; i < 100; i++)); do
  listing=$("$client" list 2>/dev/null) && grep -q '"Halvio Camera"' <<<"$listing" && grep -q '"Tirnelo"' <<<"$listing" && break
  sleep 0.1
done

fps_of() { awk '$1 == "fps" { print $2 }' "$1"; }
report() { # name, stats file, reference text, low, high
  local fps
  fps=$(fps_of "$2")
  if [[ -z "$fps" ]]; then
    echo "$1: no measurement ($(tr '\n' ' ' <"$2"))"
    return
  fi
  local verdict
  verdict=$(awk -v f="$fps" -v lo="$4" -v hi="$5" 'BEGIN { print (f >= lo && f <= hi) ? "within" : "OUTSIDE" }')
  printf '%-28s %6.2f fps   reference %s   (%s)\n' "$1" "$fps" "$3" "$verdict"
}

# Tirnelo's standby picture and the Halvio Camera's bars, measured side by side.
"$client" stats Tirnelo --seconds "$seconds" >"$work/tirnelo-standby" 2>&1 &
standby=$!
"$client" stats "Halvio Camera" --seconds "$seconds" >"$work/halvio" 2>&1
wait "$standby"

# Producer frames into Tirnelo: a recorded Halvio Camera picture, fed at 30 fps for longer than the measurement.
"$client" record "Halvio Camera" --frames 1 --out "$work/picture" >/dev/null 2>&1
picture=$(ls "$work"/picture/*.png 2>/dev/null | head -n 1)
if [[ -n "$picture" ]]; then
  "$client" feed Tirnelo "$picture" --fps 30 --repeat $(( (seconds + 3) * 30 )) >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
  "$client" stats Tirnelo --seconds "$seconds" >"$work/tirnelo-fed" 2>&1
else
  echo "no picture recorded to feed" >"$work/tirnelo-fed"
fi

echo "frame pacing over ${seconds} s (camera-client stats)"
report "Tirnelo, standby" "$work/tirnelo-standby" "30.0 +- 0.5" 29.5 30.5
report "Tirnelo, producer frames" "$work/tirnelo-fed" "30.0 +- 0.5" 29.5 30.5
report "Halvio Camera" "$work/halvio" "22 to 24" 22 24
