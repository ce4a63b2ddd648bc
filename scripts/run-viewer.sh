#!/usr/bin/env bash
# Builds the programs and starts VelmorViewer; arguments go to the viewer.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
viewer=build/release/viewer/VelmorViewer
if [ ! -x "$viewer" ]; then
  echo "VelmorViewer is not built yet: there is nothing to start." >&2
  exit 1
fi
if [ $# -eq 0 ]; then
  set -- "$PWD/samples/sample-plan.dxf"
elif [[ "$1" != /* ]]; then
  first=$1
  shift
  set -- "$caller/$first" "$@"
fi
exec "$viewer" "$@"
