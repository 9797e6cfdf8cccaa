#!/usr/bin/env bash
# Runs a command with an X display and a private session bus, as the GUI
# programs and their tests need. Starts Xvfb when there is no display and
# stops it afterwards.
set -euo pipefail
xvfb_pid=""
cleanup() { [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [[ -z "${DISPLAY:-}" ]]; then
  exec 3< <(true)
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r -t 20 display < "$fifo" || { echo "with-session: Xvfb did not start" >&2; exit 1; }
  rm -f "$fifo"
  export DISPLAY=":$display"
fi

if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  "$(dirname "$0")/with-private-bus.sh" "$@"
else
  "$@"
fi
