#!/bin/sh
# Runs a command on a private session bus (dbus-run-session). The bus and every service it starts on demand
# (portals, the accessibility registry, ...) write to standard error, so standard output is the command's alone.
# Usage: scripts/with-private-bus.sh COMMAND [ARGUMENT...]
set -eu
[ $# -gt 0 ] || { echo "with-private-bus: no command given" >&2; exit 2; }
# fd 3 carries the real standard output past the bus to the command.
exec 3>&1 1>&2
exec dbus-run-session -- sh -c 'exec "$@" 1>&3 3>&-' with-private-bus "$@"
