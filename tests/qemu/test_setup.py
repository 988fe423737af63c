"""Setup of the demo board inside real firmware (QEMU + OVMF): entered with Delete during
POST, a value changed on the Advanced page, saved with F10 and read back after the reset; the
Exit page's "Discard Changes and Exit" asks, then leaves setup without a reset; the Main page's
language choice and the Exit page's boot override list, which boots the chosen loader; OVMF's own
form sets listed in the root menu and opened from there.

Run with scripts/run-qemu-tests.sh test_setup.
"""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEBUG_EXIT_SUCCESS, QemuRun  # noqa: E402

BOOT_TIMEOUT = 120


def screen_when(run, pattern, timeout=20):
    """The emulated screen's text once it matches `pattern` (or as it stands after `timeout` s)."""
    deadline = time.monotonic() + timeout
    while True:
        screen = "\n".join(run.screen_text())
        if re.search(pattern, screen) or time.monotonic() > deadline:
            return screen
        time.sleep(0.2)


class SetupTest(unittest.TestCase):
    def test_delete_at_post_opens_setup_a_changed_post_wait_is_saved_by_f10(self):
        run = QemuRun(timeout=BOOT_TIMEOUT, test_mode="exit")
        self.addCleanup(run.close)
        run.start()
        run.wait_for(r"Quenby demo board - POST")
        run.send_keys("delete", delay=1)
        run.wait_for(r"Quenby Setup Utility")
        run.wait_for(r"BIOS Vendor")
        # The page arrives over the serial line top to bottom: read it once its bottom line is in.
        screen = screen_when(run, r"Copyright")
        # The menu bar names the board's top-level pages in order.
        self.assertRegex(screen, r"Main\s+Advanced\s+Security\s+Boot\s+Exit", screen)
        # The bottom line carries the firmware revision, not the line's format.
        self.assertRegex(screen, r"Version [0-9a-f]+\.[0-9a-f]{2}\.[0-9a-f]{4}\. Copyright", screen)
        # Off the date (which takes Left/Right for its fields), Right opens Advanced; "+" raises
        # the POST wait (below Quiet Boot, where the page puts the focus) from the board's 3 s.
        run.send_keys("up", "right", delay=1)
        run.wait_for(r"POST Wait Time")
        screen = "\n".join(run.screen_text())
        self.assertRegex(screen, r"Quiet Boot\s+\S?(Disabled|Enabled)", screen)
        run.send_keys("down", "shift-equal", delay=1)
        screen = "\n".join(run.screen_text())
        self.assertRegex(screen, r"POST Wait Time\s+\[4\s*\]", screen)
        run.mark("before-f10")
        run.send_keys("f10", delay=1)
        run.wait_for(r"Are you sure you want to", start=run.marks["before-f10"])
        run.send_keys("ret", delay=1)
        # Yes: the values are saved and the machine resets, then boots the first option.
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        text = run.debug_text()
        self.assertIn("board: demo board starting (boot 2)", text)
        self.assertRegex(text, r"demo-loader: \\EFI\\demo\\os-a\.efi started")
        self.assertIn("demo-loader: Setup POST wait 4", text)

    def test_exit_page_discard_asks_then_boots_without_saving(self):
        run = QemuRun(timeout=BOOT_TIMEOUT, test_mode="exit")
        self.addCleanup(run.close)
        run.start()
        run.wait_for(r"Quenby demo board - POST")
        run.send_keys("delete", delay=1)
        run.wait_for(r"BIOS Vendor")
        # Off the date, Left wraps round to the last page, Exit, whose first item has the focus.
        run.send_keys("up", "left", delay=1)
        run.wait_for(r"Discard Changes and Exit", timeout=20)
        run.mark("before-discard")
        run.send_keys("down", "ret", delay=1)
        run.wait_for(r"Ignore Changes and Exit\?", timeout=20, start=run.marks["before-discard"])
        run.send_keys("ret", delay=1)
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        text = run.debug_text()
        self.assertNotIn("(boot 2)", text)
        self.assertRegex(text, r"demo-loader: \\EFI\\demo\\os-a\.efi started")
        self.assertIn("demo-loader: Setup POST wait 3", text)

    def test_language_choice_and_boot_override_boot_the_chosen_loader(self):
        run = QemuRun(timeout=BOOT_TIMEOUT, test_mode="exit")
        self.addCleanup(run.close)
        run.start()
        run.wait_for(r"Quenby demo board - POST")
        run.send_keys("delete", delay=1)
        run.wait_for(r"BIOS Vendor")
        screen = screen_when(run, r"Copyright")
        # The language template became one choice over the firmware's languages; OVMF starts
        # in "en", which the driver's strings name through their "en-US".
        self.assertRegex(screen, r"Language\s+\S?English\b", screen)
        # The boot override list: one entry per boot option, the board's loaders first.
        run.send_keys("up", "left", delay=1)
        run.wait_for(r"Boot Override", timeout=20)
        screen = screen_when(run, r"Demo OS B")
        self.assertRegex(screen, r"Boot Override\s+[^\n]*\n[^\n]*Demo OS A[^\n]*\n[^\n]*Demo OS B", screen)
        run.send_keys("down", "down", "down", "down", "down", "down", delay=1)
        run.send_keys("ret", delay=1)
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        self.assertRegex(run.debug_text(), r"demo-loader: \\EFI\\demo\\os-b\.efi started")

    def test_root_menu_lists_the_firmwares_form_sets_and_opens_them(self):
        run = QemuRun(timeout=BOOT_TIMEOUT, test_mode="exit")
        self.addCleanup(run.close)
        run.start()
        run.wait_for(r"Quenby demo board - POST")
        run.send_keys("delete", delay=1)
        run.wait_for(r"BIOS Vendor")
        run.send_keys("esc", delay=1)
        screen = screen_when(run, r"OVMF Platform Configuration")
        rows = [line.strip("│ ") for line in screen.splitlines() if line.startswith(" │")]
        entries = [row[:60].strip() for row in rows if row[:60].strip()]
        self.assertEqual(entries[:5], ["Main", "Advanced", "Security", "Boot", "Exit"], screen)
        # Down from Main, one entry at a time, to OVMF's platform form set.
        downs = entries.index("OVMF Platform Configuration")
        run.send_keys(*(["down"] * downs), delay=0.5)
        run.send_keys("ret", delay=1)
        run.wait_for(r"Preferred Resolution at Next Boot", timeout=20)


if __name__ == "__main__":
    unittest.main()
