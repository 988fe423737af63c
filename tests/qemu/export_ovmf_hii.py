"""Exports OVMF's HII database (every package list, as ExportPackageLists writes them) into a file.

The firmware build leaves build/firmware/hii-export/, an ESP tree whose removable-media loader
(tests/conformance/HiiExportApp.cpp) writes the export to COM1 as hex lines and ends QEMU. The
file can be previewed with the simulator (scripts/run-sim.sh --hii FILE) or used as a fixture of
real firmware forms and strings.

    python3 tests/qemu/export_ovmf_hii.py OUT.hpk
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEBUG_EXIT_SUCCESS, REPO, QemuRun  # noqa: E402

ESP = os.path.join(REPO, "build", "firmware", "hii-export")
PREFIX = "hii-export| "


def export(timeout=240):
    """The bytes of OVMF's HII database export."""
    with QemuRun(esp=ESP, timeout=timeout) as run:
        status = run.wait_exit()
        text = run.text()
    lines = [line[len(PREFIX):].strip() for line in text.split("\n") if line.startswith(PREFIX)]
    if status != DEBUG_EXIT_SUCCESS or lines[:1] != ["begin"] or lines[-1:] != ["end ok"]:
        raise SystemExit("export failed: " + " | ".join(lines[-2:]))
    size = int(lines[1].split()[1], 16)
    data = bytes.fromhex("".join(lines[2:-1]))
    if len(data) != size:
        raise SystemExit(f"export incomplete: {len(data)} of {size} bytes")
    return data


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit("usage: export_ovmf_hii.py OUT")
    data = export()
    with open(sys.argv[1], "wb") as f:
        f.write(data)
    print(f"{len(data)} bytes written to {sys.argv[1]}")
