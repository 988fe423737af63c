#!/usr/bin/env python3
"""POST-to-boot: the driver's handshake beside OVMF's own boot manager, medians of several runs.

Each run is one machine booted three times (POST wait 0): the first boot settles the variable
store, the second boots the first option through the driver's handshake, the third through OVMF's
own boot manager (the demo board leaves at once). Each is timed from the board's hand-over to the
demo loader's entry by the ACPI timer values both write to the debug log.

    bench/qemu/post_to_boot.py [--runs N]
"""

import argparse
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "qemu"))
from harness import DEBUG_EXIT_SUCCESS, QemuRun  # noqa: E402
from test_bootflow import handover_to_loader  # noqa: E402


def one_run():
    run = QemuRun(timeout=120, test_mode="reset-twice", files={"EFI/board/test-boot": "wait=0 firmware-boot=3"})
    try:
        run.start()
        if run.wait_exit() != DEBUG_EXIT_SUCCESS:
            raise RuntimeError("the machine did not finish its three boots:\n" + run.debug_text())
        text = run.debug_text()
        second = text[text.index("board: demo board starting (boot 2)"):text.index("board: demo board starting (boot 3)")]
        third = text[text.index("board: demo board starting (boot 3)"):]
        return handover_to_loader(second), handover_to_loader(third)
    finally:
        run.close()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args(argv[1:])
    ours, firmware = [], []
    print(f"{'run':>4} {'driver handshake':>17} {'OVMF boot manager':>18}")
    for i in range(args.runs):
        a, b = one_run()
        ours.append(a)
        firmware.append(b)
        print(f"{i + 1:4} {a * 1000:14.1f} ms {b * 1000:15.1f} ms")
    print(f"{'median':>6} {statistics.median(ours) * 1000:12.1f} ms {statistics.median(firmware) * 1000:15.1f} ms"
          f"   ({time.strftime('%Y-%m-%d')}, QEMU TCG, hand-over to loader, POST wait 0)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
