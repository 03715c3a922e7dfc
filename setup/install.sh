#!/usr/bin/env bash
# Installs the setup modules into the platform root (KELVO_PLATFORM_ROOT, or the default one):
# the co-installer and the class installer go into the system folder as "tarncoin64.dll" and
# "quilcoin64.dll", the modem firmware wizard as "tolvimar.exe", and the registrations that the
# driver package's INF files make are written; the utility goes into the system folder as
# "tarnwick64.exe" and the driver host, which carries the driver, as "drivers\tarnser64.sys".
#
#   setup/install.sh [BUILD_FOLDER]     (default: build)
set -euo pipefail
build=${1:-build}
tool="$build/setup/package/kelvo-setup-install"
modules="$build/setup/modules"
wizard="$build/tolvimar/tolvimar"
if [ ! -x "$tool" ] || [ ! -f "$modules/tarncoin64.so" ] || [ ! -f "$modules/quilcoin64.so" ] || [ ! -x "$wizard" ] ||
   [ ! -x "$modules/notepad" ] || [ ! -x "$modules/tarnwick64" ] || [ ! -x "$modules/tarnser-host" ]; then
  echo "install: the setup modules are not built in $build (make build)" >&2
  exit 1
fi
exec "$tool" "$modules" "$wizard"
