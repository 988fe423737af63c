"""Popups of the driver's POST screen protocol in real firmware: the board's popups test mode
shows a Yes/No message box and then a selection popup through the protocol while the POST
screen waits, and the keys sent over QMP choose in them. Screenshots of both boxes are kept in
build/firmware/qemu-screenshots/ui-popups/. Run with scripts/run-qemu-tests.sh.
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import REPO, QemuRun  # noqa: E402

BOOT_TIMEOUT = 120
SHOTS = os.path.join(REPO, "build", "firmware", "qemu-screenshots", "ui-popups")
LOADER_WAITS = r"Press a key to restart"


def wait_for_screen(run, text, timeout=30):
    """The rebuilt serial screen once a row contains `text`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        screen = run.screen_text()
        if any(text in row for row in screen):
            return screen
        time.sleep(0.2)
    raise AssertionError(f"{text!r} not on screen:\n" + "\n".join(run.screen_text()))


def box_rows(screen, title):
    """The rows of the box whose top border carries `title`, stripped to the box."""
    top = next(i for i, row in enumerate(screen) if f" {title} " in row)
    left = screen[top].index("┌")
    right = screen[top].index("┐")
    rows = []
    for row in screen[top:]:
        rows.append(row[left:right + 1])
        if row[left] == "└":
            break
    return rows


class PostScreenPopupsTest(unittest.TestCase):
    def test_board_shows_a_message_box_and_a_selection_popup_during_post(self):
        os.makedirs(SHOTS, exist_ok=True)
        run = QemuRun(timeout=BOOT_TIMEOUT, files={"EFI/board/test-boot": "wait=8 popups"})
        self.addCleanup(run.close)
        run.start()
        run.wait_for_debug(r"board: popups armed: Success")

        screen = wait_for_screen(run, "the POST screen: boot")
        run.screendump(os.path.join(SHOTS, "message-box.png"))
        box = box_rows(screen, "Demo board")
        self.assertEqual(box[0].count("─") + len(" Demo board ") + 2, len(box[0]), box)
        # Wider than 51 columns: wrapped inside a box of 55.
        self.assertEqual(len(box[0]), 55)
        self.assertEqual(box[2].strip("│ "), "The demo board asks through the POST screen: boot")
        self.assertEqual(box[3].strip("│ "), "on?")
        self.assertEqual(box[-3].strip("├─┤"), "", box)  # the separator above the buttons
        self.assertIn("Yes", box[-2])
        self.assertIn("No", box[-2])
        run.send_keys("right", "ret")
        run.wait_for_debug(r"board: ShowMessageBox: Success, button 1")

        screen = wait_for_screen(run, "Board boot choice")
        run.screendump(os.path.join(SHOTS, "selection-popup.png"))
        box = box_rows(screen, "Board boot choice")
        self.assertEqual([row[2:-1].rstrip() for row in box[1:-1]],
                         ["Demo OS A", "Demo OS B", "─" * (len(box[0]) - 3), "Firmware setup"])
        # Down passes over the separator; Enter chooses.
        run.send_keys("down", "down", "ret")
        run.wait_for_debug(r"board: ShowSelectionPopup: Success, item 3")
        # The boxes are gone and the POST flow goes on to boot.
        run.wait_for(LOADER_WAITS)
        self.assertTrue(os.path.getsize(os.path.join(SHOTS, "selection-popup.png")) > 0)


if __name__ == "__main__":
    unittest.main()
