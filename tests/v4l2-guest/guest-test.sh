#!/usr/bin/env bash
# Runs inside the guest (see run-guest-test.sh): Debian's kernel with v4l2loopback loaded from the package's
# options, udev with Debian's rules, the camera service with both cameras, each fed its own colour, and camera-v4l2.
# V4L2 readers as users start them (ffmpeg, GStreamer's v4l2src, as a user of the video group) must see each camera's
# colour, size and rate, and keep getting pictures through a format change, a service restart, readers reopening,
# and a reader that was there before the publisher. With PipeWire and WirePlumber running, each camera is listed once.
# Usage: guest-test.sh SOURCE_DIR BUILD_DIR MODULE_ROOT GST_REGISTRY
set -uo pipefail
source_dir=$1 build=$2 module_root=$3
# GStreamer's plugin registry, made on the host: scanning every plugin under emulation takes minutes.
export GST_REGISTRY=$4 GST_REGISTRY_UPDATE=no
started=$(date +%s.%N)
out=/tmp/guest
mkdir -p "$out"
export PATH=$build/bin:$PATH XDG_RUNTIME_DIR=/run/user/0 HOME=/tmp/home HALVIO_LOG=stderr
mkdir -m 700 -p "$XDG_RUNTIME_DIR" "$HOME"
tirnelo_colour=(200 40 120)
halvio_colour=(30 160 70)
passed=0
failed=0
pids=()
elapsed() { echo "$(date +%s.%N) $started" | awk '{ printf "%.1f", $1 - $2 }'; }
say() { echo "guest: $*   [$(elapsed) s]"; }
pass() { passed=$((passed + 1)); say "ok: $*"; }
failure() { failed=$((failed + 1)); say "FAILED: $*"; }
finish() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  say "$passed passed, $failed failed in $(elapsed) s"
  exit 0
}
show_log() { say "--- $1"; tail -n "${2:-25}" "$1" | sed 's/^/guest:   /'; }
# Waits up to $1 seconds for a command to succeed.
wait_for() {
  local tenths=$(($1 * 10))
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
background() { "$@" & pids+=("$!"); }
colour_near() { # "R G B" R G B: each within 12
  local -a seen=($1)
  shift
  (( ${#seen[@]} == 3 )) || return 1
  local i want
  for i in 0 1 2; do
    want=${@:i+1:1}
    (( seen[i] - want <= 12 && want - seen[i] <= 12 )) || return 1
  done
}

# ---- the module, as the package's options make it, and the devices as udev gives them to users ----------------
if modprobe -d "$module_root" -C "$source_dir/packaging/v4l2loopback/halvio-v4l2loopback.conf" v4l2loopback; then
  pass "v4l2loopback loaded with the package's options"
else
  failure "v4l2loopback did not load"; finish
fi
device_labelled() { grep -lx "$1" /sys/class/video4linux/video*/name 2>/dev/null | head -n 1 | xargs -r dirname | xargs -r basename; }
tirnelo_dev=/dev/$(device_labelled Tirnelo)
halvio_dev=/dev/$(device_labelled "Halvio Camera")
if [[ -c $tirnelo_dev && -c $halvio_dev ]]; then
  pass "devices: Tirnelo $tirnelo_dev, Halvio Camera $halvio_dev"
else
  failure "the labelled devices are missing: $(cat /sys/class/video4linux/*/name | paste -s -d ,)"; finish
fi
if [[ -x /lib/systemd/systemd-udevd ]]; then
  /lib/systemd/systemd-udevd --daemon >"$out/udevd.log" 2>&1 || show_log "$out/udevd.log"
  udevadm trigger --action=add >/dev/null 2>&1
  udevadm settle --timeout=30
  group=$(stat -c %G "$tirnelo_dev")
  tags=$(udevadm info -q property -n "$tirnelo_dev" | sed -n 's/^TAGS=//p')
  if [[ $group == video && $(stat -c %a "$tirnelo_dev") == 660 && $tags == *uaccess* ]]; then
    pass "udev gives the devices to the video group and the seat's user (uaccess)"
  else
    failure "udev rules: group $group, mode $(stat -c %a "$tirnelo_dev"), tags $tags"
  fi
else
  failure "systemd-udevd is missing (install udev)"
fi
video_gid=$(getent group video | cut -d: -f3)

# ---- the cameras ------------------------------------------------------------------------------------------------
background camera-service --auto-approve >"$out/service.log" 2>&1
wait_for 20 camera-client list >/dev/null 2>&1 || { show_log "$out/service.log"; failure "camera-service did not start"; finish; }
for extension in "$build"/extensions/*.systemextension; do
  camera-service activate "$extension" >>"$out/activate.log" 2>&1 || failure "activating $(basename "$extension")"
done
cameras_listed() { local l; l=$(camera-client list 2>/dev/null) && grep -q Tirnelo <<<"$l" && grep -q "Halvio Camera" <<<"$l"; }
wait_for 30 cameras_listed || { show_log "$out/service.log"; failure "the cameras did not come"; finish; }
rgb() { echo "rgb($1,$2,$3)"; }
# Small pictures: the cameras scale them to their own size, and decoding costs little under emulation.
convert -size 320x180 "xc:$(rgb "${tirnelo_colour[@]}")" -quality 95 "$out/tirnelo.jpg"
convert -size 320x180 "xc:$(rgb "${halvio_colour[@]}")" -quality 95 "$out/halvio-camera.jpg"
mkdir -m 700 -p "$out/feeder-runtime" "$out/no-service"
feed_tirnelo() {
  background env XDG_RUNTIME_DIR="$out/feeder-runtime" HALVIO_CAMERA_RUNTIME_DIR="$XDG_RUNTIME_DIR/halvio-camera" \
    frame-feeder --fps 5 --seconds 3600 --size 1280x720 "$out/tirnelo.jpg" >>"$out/feeder-tirnelo.log" 2>&1
}
feed_tirnelo
background env HALVIO_CAMERA_RUNTIME_DIR="$out/no-service" \
  frame-feeder --fps 5 --seconds 3600 --size 1280x720 "$out/halvio-camera.jpg" >"$out/feeder-halvio-camera.log" 2>&1
start_publisher() { camera-v4l2 >>"$out/camera-v4l2.log" 2>&1 & publisher=$!; pids+=("$publisher"); }
start_publisher

# ---- readers ----------------------------------------------------------------------------------------------------
# What a reader gets, as "R G B WIDTHxHEIGHT RATE FORMAT": the centre of a picture after a few frames, and the
# stream as the reader describes it. One run of the reader gives both: starting a program is slow under emulation.
ffmpeg_sees() { # DEVICE [PREFIX...]
  local device=$1 file=$out/ffmpeg-$RANDOM.rgb log=$out/ffmpeg-$RANDOM.log
  shift
  "$@" timeout 60 ffmpeg -hide_banner -loglevel info -nostats -y -f v4l2 -i "$device" \
    -vf "select=gte(n\,3),crop=2:2" -frames:v 1 -f rawvideo -pix_fmt rgb24 "$file" >"$log" 2>&1 \
    || { cat "$log" >>"$out/ffmpeg.log"; return 1; }
  local stream
  stream=$(grep -m 1 -E 'Stream #0:0: Video:' "$log" \
    | sed -E 's/.* ([a-z0-9]+), ([0-9]+x[0-9]+),.* ([0-9.]+) fps,.*/\2 \3 \1/')
  echo "$(od -A n -t u1 -N 3 "$file" | xargs) $stream"
}
gst_sees() { # DEVICE
  local device=$1 file=$out/gst-$RANDOM.rgb log=$out/gst-$RANDOM.log
  timeout 60 gst-launch-1.0 -v v4l2src device="$device" num-buffers=4 ! videoconvert ! videoscale \
    ! video/x-raw,format=RGB,width=2,height=2 ! multifilesink location="$file.%d" >"$log" 2>&1 \
    || { cat "$log" >>"$out/gst.log"; return 1; }
  local caps field
  caps=$(grep -m 1 'v4l2src0.GstPad:src: caps = ' "$log")
  field() { grep -o "$1=([a-z]*)[^,]*" <<<"$caps" | head -n 1 | sed 's/.*)//'; }
  echo "$(od -A n -t u1 -N 3 "$file.3" | xargs) $(field width)x$(field height) $(field framerate) $(field format)"
}
# The same from v4l2-ctl, the lightest reader there is, for the checks that open a device many times: the colour of
# the centre pixel, decoded as readers decode YUYV (BT.601, video range).
v4l2_sees() { # DEVICE [PREFIX...]
  local device=$1 file=/tmp/v4l2-$RANDOM.yuyv log=$out/v4l2-$RANDOM.log
  shift
  "$@" timeout 30 v4l2-ctl -d "$device" --get-fmt-video --get-parm --stream-mmap --stream-skip=3 --stream-count=1 \
    --stream-to="$file" >"$log" 2>&1 || { cat "$log" >>"$out/v4l2.log"; return 1; }
  local width height rate
  width=$(sed -n 's|.*Width/Height *: *\([0-9]*\)/\([0-9]*\).*|\1|p' "$log" | head -n 1)
  height=$(sed -n 's|.*Width/Height *: *\([0-9]*\)/\([0-9]*\).*|\2|p' "$log" | head -n 1)
  rate=$(sed -n 's/.*Frames per second: [0-9.]* (\([0-9/]*\)).*/\1/p' "$log" | head -n 1)
  [[ -n $width && -n $height ]] || return 1
  local offset=$(( ((height / 2) * width + width / 2 - (width / 2) % 2) * 2 ))
  od -A n -t u1 -j "$offset" -N 4 "$file" | awk -v size="${width}x$height" -v rate="$rate" '{
    y = 1.164 * ($1 - 16); u = $2 - 128; v = $4 - 128
    r = y + 1.596 * v; g = y - 0.392 * u - 0.813 * v; b = y + 2.017 * u
    printf "%d %d %d %s %s YUYV\n", (r < 0 ? 0 : r > 255 ? 255 : r + 0.5), (g < 0 ? 0 : g > 255 ? 255 : g + 0.5),
      (b < 0 ? 0 : b > 255 ? 255 : b + 0.5), size, rate }'
}
device_ready() { v4l2-ctl -d "$1" --info 2>/dev/null | grep -q "Video Capture"; }
publisher_up=$(elapsed)
if wait_for 60 device_ready "$tirnelo_dev" && wait_for 30 device_ready "$halvio_dev"; then
  pass "both devices offer capture $(elapsed) s after boot's script start"
else
  show_log "$out/camera-v4l2.log"; show_log "$out/service.log"; failure "the devices never offered capture"; finish
fi
# The first three words of what a reader sees, the colour, within 12 of R G B.
colour_of() { cut -d ' ' -f 1-3 <<<"$1"; }
check_camera() { # NAME DEVICE "SIZE FPS" R G B
  local name=$1 device=$2 format=$3
  shift 3
  local seen
  seen=$(ffmpeg_sees "$device")
  if colour_near "$(colour_of "$seen")" "$@" && [[ ${seen#* * * } == "${format/\/1/} yuyv422" ]]; then
    pass "ffmpeg sees $name: $seen"
  else
    failure "ffmpeg sees $name as '$seen', not ($*) ${format/\/1/} yuyv422"; show_log "$out/ffmpeg.log" 8
  fi
  seen=$(gst_sees "$device")
  if colour_near "$(colour_of "$seen")" "$@" && [[ ${seen#* * * } == "$format YUY2" ]]; then
    pass "v4l2src sees $name: $seen"
  else
    failure "v4l2src sees $name as '$seen', not ($*) $format YUY2"; show_log "$out/gst.log" 8
  fi
}
first_picture=""
has_colour() { local seen; seen=$(v4l2_sees "$1") && colour_near "$(colour_of "$seen")" "${@:2}"; }
wait_for 60 has_colour "$tirnelo_dev" "${tirnelo_colour[@]}" && first_picture=$(elapsed)
say "Tirnelo's colour first read at ${first_picture:-never} s (publisher started at $publisher_up s)"
check_camera Tirnelo "$tirnelo_dev" "1280x720 30/1" "${tirnelo_colour[@]}"
check_camera "Halvio Camera" "$halvio_dev" "640x480 24/1" "${halvio_colour[@]}"
centre=$(v4l2_sees "$tirnelo_dev" setpriv --reuid=65534 --regid=65534 --groups="$video_gid" --)
colour_near "$(colour_of "$centre")" "${tirnelo_colour[@]}" && pass "a user of the video group reads Tirnelo: $centre" \
  || { failure "a user of the video group reads Tirnelo as '$centre'"; show_log "$out/v4l2.log" 5; }

# A reader that stays, counting its frames: the counts must grow through what follows.
background gst-launch-1.0 -v v4l2src device="$tirnelo_dev" ! fakesink silent=false 2>/dev/null >"$out/long-reader.log"
long_reader=$!
frames_of() { grep -c "chain" "$1"; }
frames_since() { (( $(frames_of "$out/long-reader.log") > $1 + 3 )); }
keeps_moving() { # WHAT: the long reader gets frames within 15 s from now
  local before
  before=$(frames_of "$out/long-reader.log")
  if wait_for 15 frames_since "$before"; then
    pass "the reader that stays keeps getting pictures $1"
  else
    failure "the reader that stays got no pictures $1"
  fi
}
sleep 2
keeps_moving "from the start"

# ---- format changes -----------------------------------------------------------------------------------------------
# Tirnelo's formats: 0 1280x720 BGRA, 1 1280x720 NV12, 2 1920x1080 BGRA, 3 1920x1080 NV12.
camera-client set Tirnelo fmti 2 --stream 0 >>"$out/client.log" 2>&1 || failure "Tirnelo refused format 2"
keeps_moving "when the camera becomes 1920x1080 (scaled into the size it holds)"
kill "$long_reader"; wait "$long_reader" 2>/dev/null
sleep 3 # the publisher asks for the new size again every 2 s
check_camera "Tirnelo at 1920x1080" "$tirnelo_dev" "1920x1080 30/1" "${tirnelo_colour[@]}"
camera-client set Tirnelo fmti 1 --stream 0 >>"$out/client.log" 2>&1 || failure "Tirnelo refused format 1"
sleep 3
seen=$(v4l2_sees "$tirnelo_dev")
colour_near "$(colour_of "$seen")" "${tirnelo_colour[@]}" && [[ ${seen#* * * } == "1280x720 30/1 YUYV" ]] \
  && pass "Tirnelo in NV12 is back at 1280x720: $seen" || failure "Tirnelo in NV12: '$seen'"

# ---- readers reopening, the service restarting, the publisher restarting ----------------------------------------
for i in 1 2 3; do
  centre=$(v4l2_sees "$halvio_dev")
  colour_near "$(colour_of "$centre")" "${halvio_colour[@]}" && pass "reader $i of Halvio Camera, opened right after the last: $centre" \
    || failure "reader $i of Halvio Camera: '$centre'"
done
: >"$out/long-reader.log"
background gst-launch-1.0 -v v4l2src device="$tirnelo_dev" ! fakesink silent=false 2>/dev/null >"$out/long-reader.log"
long_reader=$!
sleep 2
service_pid=$(pgrep -x camera-service)
kill "$service_pid"
sleep 1
background camera-service --auto-approve >>"$out/service.log" 2>&1
wait_for 20 camera-client list >/dev/null 2>&1 || failure "camera-service did not start again"
keeps_moving "through a restart of the camera service"
wait_for 30 cameras_listed || failure "the cameras did not come back after the service restarted"
wait_for 60 has_colour "$tirnelo_dev" "${tirnelo_colour[@]}" && pass "Tirnelo's picture is back after the service restarted" \
  || { failure "Tirnelo's picture did not come back after the service restarted"; show_log "$out/camera-v4l2.log"; }

kill -KILL "$publisher"
wait "$publisher" 2>/dev/null
: >"$out/early-reader.log"
background gst-launch-1.0 -v v4l2src device="$tirnelo_dev" ! fakesink silent=false 2>>"$out/gst.log" >"$out/early-reader.log"
sleep 2
start_publisher
early_frames() { (( $(frames_of "$out/early-reader.log") > 3 )); }
if wait_for 30 early_frames; then
  pass "a reader started before the publisher gets pictures once it runs"
else
  failure "a reader started before the publisher got nothing"; show_log "$out/gst.log" 10
fi
centre=$(v4l2_sees "$tirnelo_dev")
colour_near "$(colour_of "$centre")" "${tirnelo_colour[@]}" && pass "a reader started after the publisher reads Tirnelo: $centre" \
  || failure "a reader started after the publisher: '$centre'"

# ---- PipeWire: each camera once ---------------------------------------------------------------------------------
pipewire_listing() { # the Video/Source nodes' descriptions, one a line
  pw-dump 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    p = (o.get("info") or {}).get("props") or {}
    if p.get("media.class") == "Video/Source":
        print(p.get("node.description") or p.get("node.nick") or p.get("node.name"))'
}
run_pipewire() { # CONFIG_HOME: a PipeWire session with WirePlumber reading its settings from there, and camera-pipewire
  export XDG_CONFIG_HOME=$1
  background pipewire >"$out/pipewire.log" 2>&1
  # This runs in a subshell: what fails is said by its status, not counted here.
  wait_for 15 test -S "$XDG_RUNTIME_DIR/pipewire-0" || { echo "pipewire did not start" >&2; return 1; }
  WIREPLUMBER_DEBUG=3 background wireplumber >"$out/wireplumber.log" 2>&1
  background camera-pipewire >"$out/camera-pipewire.log" 2>&1
  local stop=$((SECONDS + 30))
  until pipewire_listing | grep -q "Halvio Camera" && pipewire_listing | grep -q Tirnelo || ((SECONDS > stop)); do
    sleep 0.5
  done
  sleep 3 # WirePlumber's V4L2 monitor has had time to add what it adds
  pipewire_listing
  pw-dump 2>/dev/null >"$1/pw-dump.json"
  pkill -x camera-pipewire; pkill -x wireplumber; pkill -x pipewire
  sleep 1
}
# udev learnt each device's capabilities when the module made it, before anything was written, and PipeWire's V4L2
# monitor lists only devices it knows to capture. A later event (anything that runs udevadm trigger) tells it that
# they do: the case in which the same camera would reach PipeWire twice.
udevadm trigger --action=change --subsystem-match=video4linux >/dev/null 2>&1
udevadm settle --timeout=30
mkdir -p "$out/plain/wireplumber" "$out/with-rule/wireplumber/main.lua.d"
cp "$source_dir/packaging/v4l2loopback/51-halvio-v4l2loopback.lua" "$out/with-rule/wireplumber/main.lua.d/"
without_rule=$(run_pipewire "$out/plain") || failure "PipeWire did not start (without the rule)"
say "PipeWire cameras without the package's WirePlumber rule: $(paste -s -d , <<<"$without_rule")"
python3 -c '
import json, sys
for o in json.load(open(sys.argv[1])):
    p = (o.get("info") or {}).get("props") or {}
    if p.get("device.api") == "v4l2":
        print("guest: V4L2 device:", {k: p.get(k) for k in ("device.product.name", "device.sysfs.path", "api.v4l2.cap.card")})
' "$out/plain/pw-dump.json"
with_rule=$(run_pipewire "$out/with-rule") || failure "PipeWire did not start (with the rule)"
say "PipeWire cameras with it: $(paste -s -d , <<<"$with_rule")"
if grep -q "loading config file: .*51-halvio-v4l2loopback.lua" "$out/wireplumber.log" \
   && ! grep -i -E "error|warn" "$out/wireplumber.log" | grep -q "51-halvio"; then
  pass "WirePlumber loads the package's rule without a complaint"
else
  failure "WirePlumber did not load the package's rule cleanly"; grep "51-halvio" "$out/wireplumber.log" | head -n 5
fi
for camera in Tirnelo "Halvio Camera"; do
  count=$(grep -c "^$camera" <<<"$with_rule")
  [[ $count == 1 ]] && pass "PipeWire lists $camera once" || failure "PipeWire lists $camera $count times"
done
[[ $(grep -c "^Tirnelo" <<<"$without_rule") -ge 2 ]] \
  && pass "without the rule, WirePlumber's V4L2 monitor would list Tirnelo a second time" \
  || say "note: WirePlumber's V4L2 monitor did not list the loopback devices here"

for log in "$out"/camera-v4l2.log; do show_log "$log" 12; done
finish
