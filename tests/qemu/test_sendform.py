"""Other drivers' forms in our browser inside real firmware (QEMU + OVMF): OVMF's own boot
manager application (the "UiApp" boot option, started once through BootNext, which the board
sets for the test word "boot-next-ui") shows its front page, Device Manager and Boot Manager
with SendForm, and ours is the only form browser in the system. Through the Device Manager,
OVMF's Platform Configuration driver takes a new preferred resolution, which its own driver
applies after the reset (the demo loader prints the screen mode it was handed); its Secure
Boot Configuration and iSCSI forms open, move and close.

UiApp switches the console to 80x25 before it calls SendForm; the browser keeps that mode.
Run with scripts/run-qemu-tests.sh test_sendform.
"""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEBUG_EXIT_SUCCESS, QemuRun  # noqa: E402

BOOT_TIMEOUT = 240
FRONT_PAGE_ITEMS = ["Select Language", "Device Manager", "Boot Manager", "Boot Maintenance Manager",
                    "Continue", "Reset"]


def screen(run):
    return "\n".join(run.screen_text())


def screen_when(run, pattern, timeout=30):
    """The screen once it matches `pattern`; fails the test with the screen otherwise."""
    deadline = time.monotonic() + timeout
    while True:
        text = screen(run)
        if re.search(pattern, text):
            return text
        if time.monotonic() > deadline:
            raise AssertionError(f"{pattern!r} not on the screen:\n{text}")
        time.sleep(0.3)


def keys(run, *names):
    run.send_keys(*names, delay=0.8)


def front_page(**extra):
    run = QemuRun(timeout=BOOT_TIMEOUT, test_mode="exit", files={"EFI/board/test-boot": "boot-next-ui"},
                  columns=80, rows=25, **extra)
    run.start()
    run.wait_for_debug(r"board: test: BootNext Boot[0-9A-F]{4} \(UiApp\): Success", timeout=120)
    screen_when(run, r"Front Page[\s\S]*Reset", timeout=120)
    time.sleep(2)
    return run


def box_is_whole(text, top_right="╕"):
    """True when the box whose top border ends with `top_right` has its right border on every row
    down to its bottom corner."""
    rows = text.split("\n")
    top = next(i for i, row in enumerate(rows) if top_right in row)
    column = rows[top].index(top_right) + len(top_right) - 1
    for row in rows[top + 1:]:
        cell = row[column] if column < len(row) else " "
        if cell == "┘":
            return True
        if cell != "│":
            return False
    return False


def focused(text, item):
    """True when the sub-page row holding `item` carries the focus marker."""
    return re.search(r">\s*" + re.escape(item), text) is not None


class SendFormTest(unittest.TestCase):
    def test_front_page_device_manager_and_boot_manager_in_our_browser(self):
        run = front_page()
        self.addCleanup(run.close)
        text = screen(run)
        # The front page's entries, in order, in our page frame.
        positions = [text.find(item) for item in FRONT_PAGE_ITEMS]
        self.assertNotIn(-1, positions, text)
        self.assertEqual(positions, sorted(positions), text)
        self.assertRegex(text, r"╒═+╕", text)
        # The page box ends left of the key legend, which leaves its border whole.
        self.assertTrue(box_is_whole(text), text)
        # The browser's own texts (title bar, key legend, version line) are there in the
        # platform's language.
        for own in ["Setup Utility", "Select Item", "Version"]:
            self.assertIn(own, text)

        # Device Manager lists the configuration form sets of OVMF's drivers and of the board.
        keys(run, "down", "ret")
        text = screen_when(run, r"Device Manager[\s\S]*OVMF Platform Configuration[\s\S]*iSCSI Configuration")
        for entry in ["Secure Boot Configuration", "Driver Health Manager", "RAM Disk Configuration",
                      "Tls Auth Configuration"]:
            self.assertIn(entry, text)
        self.assertTrue(focused(text, "Secure Boot Configuration"), text)
        self.assertTrue(box_is_whole(text, "═╕"), text)
        self.assertIn("F10=Accept, ESC=Cancel", text)
        keys(run, "down")
        self.assertTrue(focused(screen_when(run, r">\s*Driver Health"), "Driver Health Manager"))

        # Escape goes back to the front page; Boot Manager opens from there.
        keys(run, "esc")
        screen_when(run, r"Front Page")
        self.assertNotIn("Devices List", screen(run))
        # The Boot Manager fills its form when it opens; the page follows the changed form set and
        # lists the boot options.
        keys(run, "down", "ret")
        text = screen_when(run, r"Boot Manager Menu[\s\S]*Demo OS A[\s\S]*Demo OS B[\s\S]*EFI Internal Shell")
        # Its box takes the whole width; the focus still shows on the first option.
        self.assertTrue(focused(text, "Demo OS A"), text)
        keys(run, "esc")
        text = screen_when(run, r"Front Page[\s\S]*Boot Maintenance Manager")
        self.assertNotIn("Boot Manager Menu", text)
        # Back in, the second option boots: the front page application starts it.
        keys(run, "ret")
        screen_when(run, r"Boot Manager Menu[\s\S]*Demo OS B")
        keys(run, "down", "ret")
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        self.assertRegex(run.debug_text(), r"demo-loader: \\EFI\\demo\\os-b\.efi started")

    def test_continue_leaves_the_front_page_and_the_boot_goes_on(self):
        run = front_page()
        self.addCleanup(run.close)
        # "Continue" asks the browser to leave; the application returns and the boot goes on
        # with the first boot option.
        keys(run, "down", "down", "down", "down", "ret")
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        self.assertRegex(run.debug_text(), r"demo-loader: \\EFI\\demo\\os-a\.efi started")

    def test_platform_configuration_resolution_is_applied_after_the_reset(self):
        run = front_page()
        self.addCleanup(run.close)
        keys(run, "down", "ret")
        screen_when(run, r"OVMF Platform Configuration")
        keys(run, "down", "down", "down", "down")
        screen_when(run, r">\s*OVMF Platform Configuration")
        keys(run, "ret")
        # The driver's own store answers under its own name: the current setting is read.
        text = screen_when(run, r"Preferred Resolution at \[Unset")
        self.assertRegex(text, r"Change Preferred Resolu\S*\s+>?1280x800", text)
        keys(run, "down", "ret")
        screen_when(run, r"640x480[\s\S]*800x600")
        keys(run, "down", "ret")
        text = screen_when(run, r"Change Preferred Resolu\S*\s+>?640x480")
        # "Commit Changes and Exit" asks the browser to submit the form and leave it.
        keys(run, "down", "ret")
        text = screen_when(run, r">\s*OVMF Platform Configuration")
        self.assertNotIn("Commit Changes", text)
        # Back on the front page, its Reset entry resets the machine; the board boots the
        # first demo loader next (BootNext was used up).
        keys(run, "esc")
        screen_when(run, r"Front Page")
        keys(run, "down", "down", "down", "down", "ret")
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        log = run.debug_text()
        self.assertIn("board: demo board starting (boot 2)", log)
        self.assertRegex(log, r"demo-loader: screen 640x480,", log)

    def test_secure_boot_and_iscsi_forms_open_move_and_close(self):
        run = front_page()
        self.addCleanup(run.close)
        keys(run, "down", "ret")
        screen_when(run, r"Secure Boot Configuration[\s\S]*iSCSI Configuration")
        keys(run, "ret")
        text = screen_when(run, r"Current Secure Boot State|Current Secure Boot Stat")
        self.assertIn("Secure Boot Mode", text)
        self.assertIn("Standard Mode", text)
        keys(run, "esc")
        text = screen_when(run, r">\s*Secure Boot Configuration")
        keys(run, "down", "down", "down", "down", "down", "ret")
        text = screen_when(run, r"iSCSI Initiator Name")
        keys(run, "down", "down")
        keys(run, "esc")
        screen_when(run, r">\s*iSCSI Configuration")
        keys(run, "esc")
        screen_when(run, r"Front Page")


if __name__ == "__main__":
    unittest.main()
