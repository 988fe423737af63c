#!/usr/bin/env bash
# Builds firmware targets (e.g. sio-early-init-te) in build/firmware,
# configuring that build first when it does not exist yet. Host tests that
# check a built image use it to build what they need instead of skipping.
# The firmware build runs host tools from build/host/tools: build those first.
# usage: scripts/build-firmware-target.sh TARGET...
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$#" -eq 0 ]; then
  echo "usage: $0 TARGET..." >&2
  exit 2
fi
if [ ! -f "${ROOT}/build/firmware/build.ninja" ]; then
  (cd "${ROOT}" && cmake --preset firmware >/dev/null)
fi
cmake --build "${ROOT}/build/firmware" --target "$@"
