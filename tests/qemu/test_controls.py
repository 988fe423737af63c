"""Every kind of setup control of the demo board inside real firmware (QEMU + OVMF), in one
boot: the date's year and the time's hour are stepped (written to the real-time clock at
once), quiet boot toggled, a hexadecimal serial port address typed, the boot mode stepped, a
machine label typed in the edit popup and Demo OS B moved to the top of the boot order list;
F10 saves, and after the reset the demo loader shows every changed value, and Demo OS B is
what boots.

Run with scripts/run-qemu-tests.sh test_controls.
"""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEBUG_EXIT_SUCCESS, QemuRun  # noqa: E402

BOOT_TIMEOUT = 150


def screen_when(run, pattern, timeout=20):
    """The emulated screen's text once it matches `pattern` (or as it stands after `timeout` s)."""
    deadline = time.monotonic() + timeout
    while True:
        screen = "\n".join(run.screen_text())
        if re.search(pattern, screen) or time.monotonic() > deadline:
            return screen
        time.sleep(0.2)


class ControlsTest(unittest.TestCase):
    def expect_screen(self, run, pattern):
        screen = screen_when(run, pattern)
        self.assertRegex(screen, pattern, screen)
        return screen

    def test_each_control_kind_changed_with_keys_is_saved_by_f10(self):
        run = QemuRun(timeout=BOOT_TIMEOUT, test_mode="exit")
        self.addCleanup(run.close)
        run.start()
        run.wait_for(r"Quenby demo board - POST")
        run.send_keys("delete", delay=1)
        run.wait_for(r"BIOS Vendor")
        screen = screen_when(run, r"Copyright")

        # Date: Enter moves month -> day -> year; "+" raises the year, which goes to the clock.
        month, day, year = map(int, re.search(r"System Date\s+\S?(\d\d)/(\d\d)/(\d{4})", screen).groups())
        run.send_keys("ret", "ret", "shift-equal", delay=1)
        self.expect_screen(run, rf"System Date\s+\S?{month:02d}/{day:02d}/{year + 1}")

        # Down to the time, whose first field is the hour: "+" raises it.
        hour = int(re.search(r"System Time\s+\S?(\d\d):", screen).group(1))
        run.send_keys("down", "shift-equal", delay=1)
        # (The clock may pass into the next hour meanwhile.)
        self.expect_screen(run, rf"System Time\s+\S?({(hour + 1) % 24:02d}|{(hour + 2) % 24:02d}):")

        # Down past the language to System IDs, then Right opens Advanced with the focus on Quiet Boot.
        run.send_keys("down", "down", "right", delay=1)
        screen = self.expect_screen(run, r"Serial Port Address\s+\[3f8\s*\]")
        quiet_before = re.search(r"Quiet Boot\s+\S?(Disabled|Enabled)", screen).group(1)
        quiet_after = "Enabled" if quiet_before == "Disabled" else "Disabled"
        run.send_keys("spc", delay=1)  # the checkbox toggles
        self.expect_screen(run, rf"Quiet Boot\s+\S?{quiet_after}")
        # Down past POST Wait and Network Boot to the hexadecimal number: typed digits replace it.
        run.send_keys("down", "down", "down", "2", "f", "8", "ret", delay=1)
        self.expect_screen(run, r"Serial Port Address\s+\[2f8\s*\]")
        # The boot mode steps to its next shown option.
        run.send_keys("down", "shift-equal", delay=1)
        self.expect_screen(run, r"Boot Mode\s+\S?UEFI and L")
        # The label is typed in the edit popup that Enter opens.
        run.send_keys("down", "ret", delay=1)
        run.type_text("lab7", delay=0.5)
        run.send_keys("ret", delay=1)
        self.expect_screen(run, r"Machine Label\s+\[lab7")

        # Right twice: Security, then Boot; Enter opens the boot options page and its list.
        run.send_keys("right", "right", delay=1)
        self.expect_screen(run, r"Legacy Boot")
        run.send_keys("ret", delay=1)
        screen = self.expect_screen(run, r"Boot Order.*\n(?:.*\n)*.*Demo OS B")
        # One entry a row from the "Boot Order" row down, in the column after the focus marker.
        rows = screen.splitlines()
        first = next(i for i, line in enumerate(rows) if "Boot Order" in line)
        column = re.search(r"Boot Order\s+\S", rows[first]).end()
        entries = []
        for line in rows[first:]:
            entry = line[column:].split("\u2502")[0].strip()
            if not entry or entry[0] in "\u2500\u2518\u2550":  # the list ends at a blank row or the frame
                break
            entries.append(entry)
        self.assertIn("Demo OS B", entries, screen)
        place = entries.index("Demo OS B")
        # Enter opens the list popup; down to Demo OS B, "+" moves it up one place at a time
        # while the popup is open, and Enter closes it.
        run.send_keys("ret", delay=1)
        run.send_keys(*(["down"] * place), delay=1)
        run.send_keys(*(["shift-equal"] * place), "ret", delay=1)
        screen = screen_when(run, r"Boot Order\s+\S?Demo OS B")
        self.assertRegex(screen, r"Boot Order\s+\S?Demo OS B", screen)

        run.send_keys("esc", delay=1)
        run.mark("before-f10")
        run.send_keys("f10", delay=1)
        run.wait_for(r"Are you sure you want to", start=run.marks["before-f10"])
        run.send_keys("ret", delay=1)
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        text = run.debug_text()
        self.assertIn("board: demo board starting (boot 2)", text)
        # The list's new first option is the one that boots.
        self.assertRegex(text, r"demo-loader: \\EFI\\demo\\os-b\.efi started")
        quiet = 1 if quiet_after == "Enabled" else 0
        line = re.search(r'demo-loader: Setup serial (\S+) boot mode (\d+) label "(.*)" quiet boot (\d) '
                         r"clock date (\d+)-(\d+)-(\d+) hour (\d+)", text)
        self.assertIsNotNone(line, text)
        self.assertEqual(line.groups()[:7], ("0x2f8", "1", "lab7", str(quiet), str(year + 1), f"{month:02d}",
                                             f"{day:02d}"), text)
        # The clock went on while the machine restarted: at most one more hour.
        self.assertIn(int(line.group(8)), ((hour + 1) % 24, (hour + 2) % 24, (hour + 3) % 24), text)


if __name__ == "__main__":
    unittest.main()
