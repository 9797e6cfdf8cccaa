#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up, under a display and session bus
# started inside it, so that whatever it starts listens and connects there alone. Making the namespace
# needs root (as in CI). Where it cannot be made, the command runs as it is, with the reason in
# HALVIO_PRIVATE_NETWORK_UNAVAILABLE so that it can skip; inside, HALVIO_PRIVATE_NETWORK=1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [[ "${HALVIO_PRIVATE_NETWORK:-}" != 1 ]]; then
  why=""
  if ! command -v ip > /dev/null; then
    why="ip (iproute2) is missing"
  elif ! error=$(unshare -n true 2>&1); then
    why="unshare -n is not permitted here: ${error:-no reason given}"
  fi
  if [[ -n "$why" ]]; then
    export HALVIO_PRIVATE_NETWORK_UNAVAILABLE="$why"
    exec "$@"
  fi
  exec unshare -n env HALVIO_PRIVATE_NETWORK=1 bash "$0" "$@"
fi

ip link set lo up
# The caller's display and bus may be out of reach from here; start ones of this namespace.
unset DISPLAY DBUS_SESSION_BUS_ADDRESS
exec "$here/with-session.sh" "$@"
