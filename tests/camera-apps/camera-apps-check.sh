#!/usr/bin/env bash
# Camera applications as a user runs them, against the installed suite: Debian's Chromium and Firefox ESR (headless,
# through their own launchers, with only the system-wide settings the package installs) list both cameras through
# the desktop camera portal and read Tirnelo's picture, and ffmpeg, run through halvio-v4l2-run, records Tirnelo
# and, asked for it, Halvio Camera. Each camera is fed its own colour, so a picture shows which camera it came from.
# A desktop session provides the rest, and this check sets it up privately: a session bus, PipeWire with WirePlumber
# (its portal access policy on), xdg-desktop-portal with the GTK backend, and the camera permission for host
# applications in the permission store. The page and its server are on 127.0.0.1.
# Usage: camera-apps-check.sh OUT_DIR FRAME_FEEDER
#   with a camera service running (XDG_RUNTIME_DIR) that has both cameras activated, and the suite on PATH.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1 feeder=$2
tirnelo_colour=(200 40 120)
halvio_colour=(30 160 70)
mkdir -p "$out"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
fail() { echo "camera-apps-check: $*" >&2; exit 1; }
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
background() { "$@" & pids+=("$!"); }
show_logs() { local log; for log in "$out"/*.log; do echo "--- $log"; tail -n 40 "$log"; done >&2; }

# The session as a desktop has it.
export HOME=$out/home XDG_CONFIG_HOME=$out/home/.config XDG_DATA_HOME=$out/home/.local/share
export XDG_CACHE_HOME=$out/home/.cache XDG_CURRENT_DESKTOP=GNOME
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
# The portal's GTK backend needs a display, as on any desktop; the browsers themselves run headless.
if [[ -z "${DISPLAY:-}" ]]; then
  mkfifo "$out/display"
  exec 3< <(true)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$out/display" >/dev/null 2>&1 &
  pids+=("$!")
  read -r -t 20 display <"$out/display" || fail "Xvfb did not start"
  export DISPLAY=:$display
fi
export DBUS_SESSION_BUS_ADDRESS=unix:path=$out/bus
# Services the bus starts on demand (the portal, its backend, the permission store) log beside it.
background dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" >"$out/bus.log" 2>&1
wait_for 10 test -S "$out/bus" || fail "the session bus did not start"

unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
mkdir -p "$XDG_CONFIG_HOME/wireplumber/main.lua.d"
# A desktop's session manager lets portal clients (the browsers' camera connections) see the cameras that the
# permission store allows them; Debian's configuration has this on, and the check does not rely on it.
cat >"$XDG_CONFIG_HOME/wireplumber/main.lua.d/60-portal-access.lua" <<'LUA'
default_access.enabled = true
default_access.properties["enable-flatpak-portal"] = true
LUA
background pipewire >"$out/pipewire.log" 2>&1
wait_for 10 test -S "$XDG_RUNTIME_DIR/pipewire-0" || { show_logs; fail "pipewire did not start"; }
background wireplumber >"$out/wireplumber.log" 2>&1
wait_for 15 sh -c 'pw-dump | grep -q "\"WirePlumber\""' || { show_logs; fail "wireplumber did not start"; }
background camera-pipewire >"$out/camera-pipewire.log" 2>&1
cameras_published() {
  local listing
  listing=$(halvio-v4l2-run --list) && grep -qx Tirnelo <<<"$listing" && grep -qx "Halvio Camera" <<<"$listing"
}
wait_for 20 cameras_published || { show_logs; fail "the cameras did not reach PipeWire"; }
echo "PipeWire cameras: $(halvio-v4l2-run --list | paste -s -d ',')"

# Each camera gets a picture of one colour: Tirnelo through its sink stream, Halvio Camera through its frame file.
# Two feeders, each kept from the other camera: one with a runtime directory of its own (no frame file where
# Halvio Camera reads it), one pointed at no camera service.
rgb() { echo "rgb($1,$2,$3)"; }
convert -size 1280x720 "xc:$(rgb "${tirnelo_colour[@]}")" -quality 95 "$out/tirnelo.jpg"
convert -size 1280x720 "xc:$(rgb "${halvio_colour[@]}")" -quality 95 "$out/halvio-camera.jpg"
mkdir -m 700 -p "$out/feeder-runtime" "$out/no-service"
background env XDG_RUNTIME_DIR="$out/feeder-runtime" HALVIO_CAMERA_RUNTIME_DIR="${HALVIO_CAMERA_RUNTIME_DIR:-$XDG_RUNTIME_DIR/halvio-camera}" \
  "$feeder" --fps 30 --seconds 600 "$out/tirnelo.jpg" >"$out/feeder-tirnelo.log" 2>&1
background env HALVIO_CAMERA_RUNTIME_DIR="$out/no-service" \
  "$feeder" --fps 30 --seconds 600 "$out/halvio-camera.jpg" >"$out/feeder-halvio-camera.log" 2>&1

# The answer a user gives once to "allow camera access" for applications that are not sandboxed.
gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
  --object-path /org/freedesktop/impl/portal/PermissionStore \
  --method org.freedesktop.impl.portal.PermissionStore.SetPermission devices true camera "" "['yes']" >/dev/null \
  || { show_logs; fail "the permission store did not take the camera permission"; }

failures=0
check_failed() { echo "camera-apps-check: $*" >&2; failures=$((failures + 1)); }
# True when "R G B" is within 12 of the colour given after it.
colour_near() {
  local -a seen=($1)
  shift
  local i
  for i in 0 1 2; do
    (( ${seen[i]:-999} - $1 <= 12 && $1 - ${seen[i]:-999} <= 12 )) || return 1
    shift
  done
}

# ---- ffmpeg through halvio-v4l2-run ----------------------------------------------------------------------------
# The centre of one recorded picture, as "R G B".
record_centre() {
  local name=$1 file=$2
  shift 2
  timeout 60 halvio-v4l2-run "$@" ffmpeg -hide_banner -loglevel error -y -f v4l2 -i /dev/video0 \
    -vf "select=gte(n\,5),crop=2:2" -frames:v 1 -f rawvideo -pix_fmt rgb24 "$file" >"$out/ffmpeg-$name.log" 2>&1 \
    || { cat "$out/ffmpeg-$name.log" >&2; return 1; }
  od -A n -t u1 -N 3 "$file" | xargs
}
if centre=$(record_centre tirnelo "$out/ffmpeg-tirnelo.rgb"); then
  echo "ffmpeg, /dev/video0 by default: centre colour $centre"
  colour_near "$centre" "${tirnelo_colour[@]}" || check_failed "ffmpeg's default camera is not Tirnelo: $centre"
else
  check_failed "ffmpeg through halvio-v4l2-run recorded nothing"
fi
if centre=$(record_centre halvio-camera "$out/ffmpeg-halvio-camera.rgb" --camera "Halvio Camera"); then
  echo "ffmpeg, /dev/video0 with --camera \"Halvio Camera\": centre colour $centre"
  colour_near "$centre" "${halvio_colour[@]}" || check_failed "ffmpeg's Halvio Camera is not Halvio Camera: $centre"
else
  check_failed "ffmpeg through halvio-v4l2-run --camera \"Halvio Camera\" recorded nothing"
fi
if halvio-v4l2-run --camera "No Such Camera" true 2>"$out/missing-camera.err" \
   || ! grep -q 'the camera "No Such Camera" is not published' "$out/missing-camera.err"; then
  check_failed "halvio-v4l2-run did not refuse a camera that is not there: $(cat "$out/missing-camera.err")"
fi

# ---- the browsers --------------------------------------------------------------------------------------------
background python3 "$here/page-server.py" "$here/camera-page.html" "$out/reports" >"$out/server.url" 2>"$out/server.log"
wait_for 10 test -s "$out/server.url" || { show_logs; fail "the page server did not start"; }
site=$(head -n 1 "$out/server.url")
origin=${site%/}
expect=$(printf '[%s,%s,%s]' "${tirnelo_colour[@]}")
touch "$out/reports"

run_browser() {
  local name=$1
  shift
  "$@" >"$out/$name.log" 2>&1 &
  local browser=$!
  wait_for 120 grep -q "\"browser\":\"$name\"" "$out/reports" || true
  kill "$browser" 2>/dev/null || true
  wait "$browser" 2>/dev/null || true
}

# Runs a browser until its page reports (or 120 s pass), and checks the report.
browse() {
  local name=$1
  shift
  run_browser "$name" "$@"
  # A browser's own crash earns one more run, said here: Chromium's PipeWire capture code can trip its race check
  # when a picture arrives while it starts the stream, which ends its capture process (the page then sees no
  # camera), and Firefox on a loaded machine has been seen to write a crash dump before its page reported.
  local crash
  crash=$(grep -m 1 -o -e 'FATAL:[^]]*video_capture_pipewire[^]]*' -e 'ExceptionHandler::GenerateDump attempting.*' \
            "$out/$name.log" || true)
  if [[ -n "$crash" ]]; then
    echo "$name: the browser crashed ($crash); once more"
    mv "$out/$name.log" "$out/$name-first.log"
    sed -i "/\"browser\":\"$name\"/d" "$out/reports"
    run_browser "$name" "$@"
  fi
  local report
  report=$(grep "\"browser\":\"$name\"" "$out/reports" | tail -n 1 || true)
  if [[ -z "$report" ]]; then
    tail -n 30 "$out/$name.log" >&2
    check_failed "$name did not report"
    return
  fi
  echo "$name: $report"
  grep -q '"error"' <<<"$report" && { check_failed "$name: the page failed"; return; }
  for camera in Tirnelo "Halvio Camera"; do
    grep -q "\"cameras\":\[[^]]*\"$camera\"" <<<"$report" || check_failed "$name does not list $camera"
  done
  local colour
  colour=$(sed -n 's/.*"colour":\[\([0-9]*\),\([0-9]*\),\([0-9]*\)\].*/\1 \2 \3/p' <<<"$report")
  colour_near "$colour" "${tirnelo_colour[@]}" || check_failed "$name does not show Tirnelo's picture: ${colour:-none}"
}

# Chromium's profile holds the user's "allow" for the page's camera, as the site settings store it.
mkdir -p "$XDG_CONFIG_HOME/chromium/Default"
cat >"$XDG_CONFIG_HOME/chromium/Default/Preferences" <<JSON
{"profile": {"content_settings": {"exceptions": {"media_stream_camera": {"$origin,*": {"setting": 1}}}}}}
JSON
# Running as root, as CI does, Chromium's sandbox cannot start: --no-sandbox is for that alone.
browse chromium chromium --headless --no-sandbox --user-data-dir="$XDG_CONFIG_HOME/chromium" \
  "$site?browser=chromium&expect=$expect"
# Chromium keeps only the last --enable-features it is given: a user's own list must not undo the package's setting.
browse chromium-own-features chromium --headless --no-sandbox --user-data-dir="$XDG_CONFIG_HOME/chromium" \
  --enable-features=ParallelDownloading "$site?browser=chromium-own-features&expect=$expect"

# Firefox's profile holds the user's "allow" for camera requests.
mkdir -p "$out/firefox-profile"
echo 'user_pref("permissions.default.camera", 1);' >"$out/firefox-profile/user.js"
browse firefox firefox-esr --headless --no-remote --profile "$out/firefox-profile" "$site?browser=firefox&expect=$expect"

if ((failures > 0)); then
  show_logs
  exit 1
fi
echo "camera-apps-check: passed"
