#!/usr/bin/env bash
# Starts kelvo from the build folder given as $1.
set -euo pipefail
build=${1:-build}
exe="$build/kelvo/app/kelvo"
if [ ! -x "$exe" ]; then
  echo "run: $exe is not built: the application is not part of this tree yet" >&2
  exit 1
fi
exec "$exe" "${@:2}"
