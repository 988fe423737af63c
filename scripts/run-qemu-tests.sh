#!/usr/bin/env bash
# Runs the QEMU/OVMF tests (tests/qemu/test_*.py) against build/firmware/esp.
# Usage: scripts/run-qemu-tests.sh [unittest arguments, e.g. test_board.BoardBootTest.test_keys_screen_and_screenshot]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ ! -f "${ROOT}/build/firmware/esp/EFI/BOOT/BOOTX64.EFI" ]; then
  echo "run-qemu-tests: no ESP tree in build/firmware/esp (run make firmware first)" >&2
  exit 1
fi
# Debian's python has python3-pyte; another python3 earlier on PATH may not.
cd "${ROOT}/tests/qemu"
if [ "$#" -gt 0 ]; then
  exec /usr/bin/python3 -m unittest -v "$@"
fi
exec /usr/bin/python3 -m unittest discover -v -s . -p 'test_*.py'
