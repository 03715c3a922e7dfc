#!/usr/bin/env bash
# make run-tarnwick: starts the driver host with two simulated adapters (a 4-port classic
# adapter and a two-device TI unit of two ports each) and the adapter utility tarnwick64 on the
# desktop's display, from the build folder given as $1. The host stops when the utility ends.
# While both run, "build/driver/host/tarnser-host plug ti:serial=K55555555-1" (or unplug,
# replug, list) changes the adapters, and the utility's tree follows.
set -euo pipefail
build=${1:-build}
host="$build/driver/host/tarnser-host"
utility="$build/tarnwick/tarnwick64"
for program in "$host" "$utility"; do
  if [ ! -x "$program" ]; then
    echo "run-tarnwick: $program is not built (make build)" >&2
    exit 1
  fi
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-tarnwick: no desktop display: DISPLAY (or WAYLAND_DISPLAY) is not set" >&2
  exit 1
fi

log=$(mktemp "${TMPDIR:-/tmp}/tarnser-host.XXXXXX.log")
fifo=$(mktemp -u "${TMPDIR:-/tmp}/tarnser-host.XXXXXX.out")
mkfifo "$fifo"
"$host" --adapter classic:serial=TW1000001,ports=4 \
        --adapter ti:serial=K12345678-1,ports=2 \
        --adapter ti:serial=K12345678-2,ports=2 >"$fifo" 2>"$log" &
hostpid=$!
trap 'kill "$hostpid" 2>/dev/null; wait "$hostpid" 2>/dev/null; rm -f "$fifo"' EXIT

# The host prints "ready" once the adapters are plugged and clients may connect.
ready=no
while IFS= read -r line; do
  if [ "$line" = ready ]; then
    ready=yes
    break
  fi
done <"$fifo"
if [ "$ready" != yes ]; then
  echo "run-tarnwick: the driver host did not start; its log:" >&2
  cat "$log" >&2
  exit 1
fi
echo "run-tarnwick: driver host running (log $log)"
"$utility"
