#!/usr/bin/env bash
# Builds the benchmarks (optimised) and runs each one in a fresh work folder.
# Every benchmark program takes the work folder as its first argument.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(scripts/build-jobs.sh)"
export QT_QPA_PLATFORM=offscreen
status=0
for prog in build/bench/bench/*/*_bench; do
  [ -x "$prog" ] || continue
  work=$(mktemp -d)
  # Benchmarks never touch the user's settings.
  mkdir -p "$work/registry" "$work/runtime" && chmod 700 "$work/runtime"
  echo "== $(basename "$prog")"
  if ! VELMOR_REGISTRY_DIR="$work/registry" XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" \
       timeout 600 "$prog" "$work"; then
    echo "$(basename "$prog") failed" >&2
    status=1
  fi
  rm -rf "$work"
done
exit $status
