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
# The demo board's firmware volume (make firmware) carries the driver's own
# file with its setup data, as on the real board.
BOARD_FV="${ROOT}/build/firmware/esp/EFI/board/board.fv"
DRIVER_FILE_GUID=5c6f7bd2-8a31-4f0e-b6b3-1f2d0c9e4a71
board=()
if [[ " ${extra[*]} $* " != *" --fv "* ]] && [ -f "${BOARD_FV}" ]; then
  board=(--board --fv "${BOARD_FV}" --driver-guid "${DRIVER_FILE_GUID}")
fi
exec "${BUILD}/platform/host/sim/sim" "${board[@]}" "${extra[@]}" "$@"
