#!/usr/bin/env bash
# Tests the built sio-early-init PEI module: its TE image's headers with
# pecheck, then the image itself run in an x86 emulator against a model of the
# Super I/O chip. Run after the firmware build (make firmware).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TE="${1:-${ROOT}/build/firmware/pei/sio/sio-early-init.te}"
PECHECK="${ROOT}/build/host/tools/pecheck"
if [ ! -f "${TE}" ]; then
  echo "test-sio: ${TE} is missing: build the firmware first (make firmware)" >&2
  exit 1
fi
"${PECHECK}" "${TE}" --expect-machine ia32 --expect-subsystem 11 --expect-xip
/usr/bin/python3 "${ROOT}/tests/unit/sio/test_sio_early_init.py" "${TE}"
echo "test-sio: sio-early-init passed"
