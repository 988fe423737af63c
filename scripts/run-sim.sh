#!/usr/bin/env bash
# Runs the setup-browser driver on the host platform in this terminal
# (make sim). Arguments, or SIM_ARGS, go to the simulator:
#   scripts/run-sim.sh --mode 100x31 --vars my.vars --hii other-driver.hii
# See `build/host/platform/host/sim/sim --help`. Ctrl+] quits.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${ROOT}/build/host"
if [ ! -f "${BUILD}/build.ninja" ]; then
  (cd "${ROOT}" && cmake --preset host >/dev/null)
fi
cmake --build "${BUILD}" --target sim -j "${JOBS:-2}" >/dev/null
read -r -a extra <<<"${SIM_ARGS:-}"
exec "${BUILD}/platform/host/sim/sim" "${extra[@]}" "$@"
