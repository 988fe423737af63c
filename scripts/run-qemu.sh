#!/usr/bin/env bash
# Boots the demo board with the setup-browser driver in QEMU/OVMF in this
# terminal (make run builds the firmware first). Keys typed here reach the
# machine's keyboard; Ctrl-] quits QEMU. Options are passed on to
# tests/qemu/console.py (--fresh: start from an empty variable store;
# --disk IMG: attach an extra raw disk).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if ! command -v qemu-system-x86_64 >/dev/null || [ ! -f /usr/share/OVMF/OVMF_CODE_4M.fd ] ||
   ! /usr/bin/python3 -c 'import pyte' 2>/dev/null; then
  bash "${ROOT}/scripts/install-deps.sh"
fi
if [ ! -f "${ROOT}/build/firmware/esp/EFI/BOOT/BOOTX64.EFI" ]; then
  echo "run-qemu: no ESP tree in build/firmware/esp: run make firmware (or make run)" >&2
  exit 1
fi
exec /usr/bin/python3 "${ROOT}/tests/qemu/console.py" "$@"
