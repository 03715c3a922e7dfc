#!/usr/bin/env bash
# make run-dialprep: starts the dial-up installer from the build folder given as $1 on the
# desktop's display. Before it, the platform root learns whether dial-up networking (pppd) is
# installed (the Remote Access service key), and our stand-in control panel goes on the search
# path, where the installer looks for "control.exe". With SIM=1 a simulated Iridium phone
# answers on COM7 while the installer runs (its lines are printed).
set -euo pipefail
build=${1:-build}
progdir="$build/dialprep"
dialup="$build/platform/dialup"
if [ ! -x "$progdir/dialprep" ] || [ ! -x "$dialup/kelvo-dialup-setup" ] ||
   [ ! -x "$dialup/kelvo-control" ]; then
  echo "run-dialprep: $progdir/dialprep is not built (make build)" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-dialprep: no desktop display: DISPLAY (or WAYLAND_DISPLAY) is not set" >&2
  exit 1
fi
progdir=$(cd "$progdir" && pwd)
dialup=$(cd "$dialup" && pwd)
export PATH="$dialup:$PATH"
"$dialup/kelvo-dialup-setup"

phone=""
if [ "${SIM:-0}" = 1 ]; then
  "$build/testkit/modem/phonesim/phone-sim" Iridium COM7 &
  phone=$!
  trap 'kill "$phone" 2>/dev/null || true; wait "$phone" 2>/dev/null || true' EXIT
fi
"$progdir/dialprep"
