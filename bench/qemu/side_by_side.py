#!/usr/bin/env python3
"""Console cost per keystroke, OVMF's own form browser beside ours, in one run.

Boots OVMF twice: once with its own browser (an ESP without the demo board; Escape during the boot
opens OVMF's front page) and once with the demo board and our driver, where the board's test word
"boot-next-ui" starts OVMF's front page application through BootNext and its front page, Device
Manager and driver forms open in our browser. Both sides run at 80x25 and walk the same path of keys
sent through QMP; after every key the script waits until the serial line has been quiet for a while
and takes the bytes the key caused and the time from the key to the last of them. With --runs N each
side boots N times and every figure is the median of the N samples (the machine is shared and noisy).
A second table gives our bytes beside the lower bound for the same screen change: only the changed
cells, each reached with the cheapest cursor move, computed from the terminal screens before and after
the key.

    bench/qemu/side_by_side.py            # or: make bench
    bench/qemu/side_by_side.py --runs 3   # medians of three boots per side
    bench/qemu/side_by_side.py --quick    # one key per side (a smoke test of the machinery)

Needs the firmware build (make firmware) and Debian's python3 with python3-pyte.
"""

import argparse
import os
import re
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "qemu"))
from harness import QemuRun  # noqa: E402

QUIET = 0.8  # seconds without serial output after which a key's screen change is settled
KEY_TIMEOUT = 20.0
FIRST_BYTE_TIMEOUT = 5.0
COLUMNS, ROWS = 80, 25  # OVMF's front page application sets this mode for either browser

# The front page, Device Manager, OVMF's platform configuration form and the RAM disk form, the same
# forms in either browser. Each step: (label, key, text the screen must show afterwards or None). The
# moves between items follow the order of the Device Manager list (Secure Boot Configuration first,
# highlighted on entry; RAM Disk Configuration third; OVMF Platform Configuration fifth).
PATH = [
    ("Down (to Device Manager)", "down", None),
    ("Enter: Device Manager", "ret", r"Devices List"),
    ("Down", "down", None),
    ("Down", "down", None),
    ("Down", "down", None),
    ("Down (to OVMF Platform Config.)", "down", None),
    ("Enter: OVMF Platform Configuration", "ret", r"Preferred|Resolution"),
    ("Down", "down", None),
    ("Down", "down", None),
    ("Down", "down", None),
    ("Escape", "esc", r"Devices List"),
    ("Up", "up", None),
    ("Up (to RAM Disk Configuration)", "up", None),
    ("Enter: RAM Disk Configuration", "ret", r"RAM Disk"),
    ("Escape", "esc", r"Devices List"),
    ("Escape", "esc", r"Device Manager"),
]


def quiet_since(run, start_bytes):
    """(seconds of the last chunk after start_bytes, or None) from the serial timeline."""
    last = None
    for seconds, offset in run.timeline():
        if offset >= start_bytes:
            last = seconds
    return last


def settle(run, start=None):
    """Waits until the serial line has been quiet for QUIET seconds; with `start` (a serial offset),
    first until something arrived after it (a slow machine may take longer than QUIET to answer a
    key; a key that changes nothing ends after FIRST_BYTE_TIMEOUT)."""
    deadline = time.monotonic() + FIRST_BYTE_TIMEOUT
    while start is not None and len(run.serial) <= start and time.monotonic() < deadline:
        time.sleep(0.02)
    deadline = time.monotonic() + KEY_TIMEOUT
    while time.monotonic() < deadline:
        stamps = run.timeline()
        last = stamps[-1][0] if stamps else 0.0
        if run.elapsed() - last >= QUIET:
            return
        time.sleep(0.05)


def screen_cells(run):
    """[[(char, fg, bg, bold)]] of the terminal screen."""
    with run._screen_lock:
        screen = run.screen
        return [[(screen.buffer[r][c].data, screen.buffer[r][c].fg, screen.buffer[r][c].bg,
                  screen.buffer[r][c].bold) for c in range(screen.columns)] for r in range(screen.lines)]


# What OVMF's PC-ANSI terminal sends for an attribute (ESC [ 0|1 m, ESC [ 3x m, ESC [ 4x m) and for
# a cursor move (ESC [ rr ; cc H, two digits at least).
ATTRIBUTE_BYTES = 14


def move_bytes(row, column):
    return 4 + max(2, len(str(row + 1))) + max(2, len(str(column + 1)))


def lower_bound(before, after):
    """Bytes the terminal needs at least for the change: one byte per changed cell, an attribute
    set where the attribute changes, and between changed cells the cheaper of a cursor move or
    rewriting the cells in between (same row, same attribute)."""
    rows, columns = len(after), len(after[0])
    total = 0
    attribute = None
    cursor = None
    writing = False
    for cell in range(rows * columns - 1):
        r, c = divmod(cell, columns)
        if before[r][c] == after[r][c]:
            continue
        cell_attribute = after[r][c][1:]
        if cell_attribute != attribute:
            attribute = cell_attribute
            total += ATTRIBUTE_BYTES
            writing = False
        if cursor != cell:
            move = move_bytes(r, c)
            fill = writing and cursor is not None and cursor < cell and cursor // columns == r and cell - cursor < move
            if fill:
                for i in range(cursor, cell):
                    if after[r][i % columns][1:] != attribute:
                        fill = False
                        break
            total += (cell - cursor) if fill else move
            writing = writing and fill
        writing = True
        total += 1
        cursor = cell + 1
    return total


def screen_shows(run, pattern, before):
    """Waits until the screen has changed from `before` and matches `pattern`. The screen, not the
    serial text, is searched: a flush that skips unchanged cells leaves gaps in the text it sends."""
    deadline = time.monotonic() + KEY_TIMEOUT
    while not (screen_cells(run) != before and re.search(pattern, "\n".join(run.screen_text()))):
        if time.monotonic() > deadline:
            raise RuntimeError(f"/{pattern}/ not on the screen:\n" + "\n".join(run.screen_text()))
        time.sleep(0.05)


def walk(run, path, name):
    """Sends the path's keys; returns [(label, bytes, seconds key to last byte, lower bound)]."""
    results = []
    for label, key, expect in path:
        settle(run)
        before = screen_cells(run)
        start = run.mark(f"{name}:{label}")
        sent = run.elapsed()
        run.send_keys(key, delay=0)
        if expect:
            screen_shows(run, expect, before)
        settle(run, start)
        count = run.bytes_between(f"{name}:{label}")
        last = quiet_since(run, start)
        latency = (last - sent) if last is not None else 0.0
        results.append((label, count, max(latency, 0.0), lower_bound(before, screen_cells(run))))
    return results


def ovmf_side(path):
    esp = tempfile.mkdtemp(prefix="bench-ovmf-esp-")
    os.makedirs(os.path.join(esp, "EFI"))
    # OVMF waits for a key at boot only with a boot menu time-out; Escape then opens its front page.
    run = QemuRun(esp=esp, timeout=240, columns=COLUMNS, rows=ROWS, key_delay=0,
                  extra_args=["-boot", "menu=on,splash-time=5000"])
    try:
        run.start()
        deadline = time.monotonic() + 60
        while "Device Manager" not in run.text():
            if time.monotonic() > deadline:
                raise RuntimeError("OVMF's front page did not open")
            run.send_keys("esc", delay=0.3)
        settle(run)
        return walk(run, path, "ovmf")
    finally:
        run.close()
        os.rmdir(os.path.join(esp, "EFI"))
        os.rmdir(esp)


def our_side(path):
    # The front page application switches the console to 80x25 before it opens the front page in
    # our browser, which keeps that mode.
    run = QemuRun(timeout=240, test_mode="exit", key_delay=0, columns=COLUMNS, rows=ROWS,
                  files={"EFI/board/test-boot": "boot-next-ui"})
    try:
        run.start()
        run.wait_for_debug(r"board: test: BootNext Boot[0-9A-F]{4} \(UiApp\): Success", timeout=120)
        deadline = time.monotonic() + 120
        while not re.search(r"Front Page[\s\S]*Reset", "\n".join(run.screen_text())):
            if time.monotonic() > deadline:
                raise RuntimeError("the front page did not open in our browser")
            time.sleep(0.3)
        settle(run)
        return walk(run, path, "ours")
    finally:
        run.close()


def medians(runs):
    """One row per step: (label, median bytes, median seconds, median lower bound) of the runs."""
    rows = []
    for steps in zip(*runs):
        rows.append((steps[0][0],) + tuple(statistics.median(step[i] for step in steps) for i in (1, 2, 3)))
    return rows


def machine():
    """The CPU model and the number of cores this run had."""
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    model = " ".join(line.split(":", 1)[1].split())
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="one key per side: checks the machinery")
    parser.add_argument("--runs", type=int, default=1, help="boots per side; figures are their medians")
    args = parser.parse_args(argv[1:])
    path = PATH[:1] if args.quick else PATH
    ovmf_runs, our_runs = [], []
    for _ in range(max(1, args.runs)):
        ovmf_runs.append(ovmf_side(path))
        our_runs.append(our_side(path))
    ovmf, ours = medians(ovmf_runs), medians(our_runs)

    runs = len(ovmf_runs)
    print(f"{time.strftime('%Y-%m-%d')}, {machine()}, QEMU TCG, serial console; "
          f"{'median of ' + str(runs) + ' runs' if runs > 1 else 'one run'}; "
          f"both browsers at {COLUMNS}x{ROWS} = {COLUMNS * ROWS:,} cells")
    print()
    print(f"{'step':36} {'OVMF bytes':>10} {'key to last byte':>17} {'our bytes':>10} "
          f"{'key to last byte':>17} {'bytes ratio':>12}")
    for left, right in zip(ovmf, ours):
        ratio = f"{right[1] / left[1]:.2f}" if left[1] else "-"
        print(f"{left[0]:36} {left[1]:10.0f} {left[2]:15.3f} s {right[1]:10.0f} {right[2]:15.3f} s {ratio:>12}")
    moves = lambda side: [r[1] for r in side if r[0].startswith(("Down", "Up"))]  # noqa: E731
    if moves(ovmf) and moves(ours):
        print()
        print(f"median bytes per Up/Down: OVMF {statistics.median(moves(ovmf)):.0f}, "
              f"ours {statistics.median(moves(ours)):.0f}")
    print()
    print(f"{'our step':36} {'bytes':>7} {'lower bound':>12} {'ratio':>6}")
    for label, count, _, bound in ours:
        ratio = f"{count / bound:.2f}" if bound else "-"
        print(f"{label:36} {count:7.0f} {bound:12.0f} {ratio:>6}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
