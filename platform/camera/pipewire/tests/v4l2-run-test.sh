#!/bin/sh
# Runs halvio-v4l2-run against a private PipeWire daemon whose cameras have awkward names: every name it lists
# chooses that camera and no other, and with the daemon stopped (not gone) every road ends in an error.
# Usage: v4l2-run-test.sh HALVIO_V4L2_RUN
set -u
run=$1
for program in pipewire pw-cli pw-v4l2; do
  command -v $program >/dev/null 2>&1 || { echo "$program is missing"; exit 77; }
done
runtime=$(mktemp -d)
export XDG_RUNTIME_DIR="$runtime"
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
# Only this test's daemon, and on no bus.
env -u DBUS_SESSION_BUS_ADDRESS pipewire >"$runtime/pipewire.log" 2>&1 &
daemon=$!
trap 'kill -CONT $daemon 2>/dev/null; kill $daemon 2>/dev/null; wait $daemon 2>/dev/null; rm -rf "$runtime"' EXIT
waited=0
until [ -S "$runtime/pipewire-0" ] && timeout 5 pw-cli info 0 >/dev/null 2>&1; do
  [ $waited -lt 100 ] || { echo "pipewire did not start"; cat "$runtime/pipewire.log"; exit 1; }
  sleep 0.1
  waited=$((waited + 1))
done
failures=0
fail() { printf '%s\n' "$*"; failures=$((failures + 1)); }

# Cameras cam1… with these descriptions (the names the script lists), in PipeWire's property syntax.
tab=$(printf '\t')
set -- 'Cam = equals\back' 'Halvio\040Camera' 'Halvio Camera' "Tab${tab}Cam" 'quote"d, and comma'
i=0
for name in "$@"; do
  i=$((i + 1))
  quoted=$(printf '%s' "$name" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/\t/\\t/g')
  timeout 5 pw-cli create-node adapter "{ factory.name=support.null-audio-sink node.name=cam$i
    node.description=\"$quoted\" media.class=Video/Source object.linger=true }" >/dev/null \
    || { echo "could not make the camera $name"; exit 1; }
done
nodes=$(timeout 5 pw-cli ls Node)

listed=$(timeout 20 "$run" --list)
expected=$(printf '%s\n' "$@")
[ "$(printf '%s\n' "$listed" | sort)" = "$(printf '%s\n' "$expected" | sort)" ] \
  || fail "--list gave:$(printf '\n%s' "$listed")"
i=0
for name in "$@"; do
  i=$((i + 1))
  serial=$(printf '%s\n' "$nodes" | awk -v node="\"cam$i\"" '
    /^[[:space:]]*id [0-9]+, type / { serial = "" }
    $1 == "object.serial" { serial = $3; gsub(/"/, "", serial) }
    $1 == "node.name" && $3 == node { print serial }')
  chosen=$(timeout 20 "$run" --camera "$name" sh -c 'printf %s "$PIPEWIRE_V4L2_TARGET"' 2>&1)
  [ "$chosen" = "$serial" ] || fail "--camera \"$name\" chose \"$chosen\", not cam$i's serial $serial"
done

# A stopped daemon takes connections and never answers.
kill -STOP $daemon
for road in "--list" "--camera Tirnelo true"; do
  # shellcheck disable=SC2086 # the road is its words
  error=$(timeout 30 "$run" $road 2>&1)
  status=$?
  [ $status -ne 124 ] || { fail "$road waited for a stopped PipeWire"; continue; }
  [ $status -ne 0 ] && printf '%s' "$error" | grep -q "did not answer" \
    || fail "$road with PipeWire stopped: status $status, $error"
done

[ $failures -eq 0 ] || exit 1
echo "halvio-v4l2-run: all cases passed"
