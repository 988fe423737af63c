"""The setup and power-on passwords inside real firmware (QEMU + OVMF). The setup password, in
three boots of one machine: set on the Security page and saved; after the reset F2 asks for it
and three wrong entries stop the machine in the password box; after the next reset the right one
opens setup. The power-on password, in two boots: set and saved; then the box comes up during
POST without a key, and the machine boots once it is typed.

Run with scripts/run-qemu-tests.sh test_passwords.
"""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEBUG_EXIT_SUCCESS, QemuRun  # noqa: E402

RUN_TIMEOUT = 420
PASSWORD = "pw4321"


def screen(run):
    return "\n".join(run.screen_text())


def screen_when(run, pattern, timeout=30):
    """The emulated screen's text once it matches `pattern` (or as it stands after `timeout` s)."""
    deadline = time.monotonic() + timeout
    while True:
        text = screen(run)
        if re.search(pattern, text) or time.monotonic() > deadline:
            return text
        time.sleep(0.2)


class PasswordTest(unittest.TestCase):
    def enter_setup(self, run, name):
        run.mark(name)
        run.wait_for(r"Quenby demo board - POST", start=run.marks[name])
        run.send_keys("f2", delay=1)

    def set_password(self, run, downs):
        """In setup, from the Main page: to the Security page and its question `downs` below
        the setup password; sets PASSWORD there and saves with F10 (the machine resets)."""
        run.wait_for(r"BIOS Vendor")
        screen_when(run, r"Copyright")
        # Off the date (which takes Left/Right) to Advanced, then up to its last control (a
        # string, which leaves Left/Right to the menu bar) and on to Security.
        run.send_keys("up", "right", delay=1)
        run.wait_for(r"POST Wait Time")
        run.send_keys("up", "right", delay=1)
        run.wait_for(r"Setup Password")
        run.send_keys(*(["down"] * downs), delay=1)
        run.mark("new")
        run.send_keys("ret", delay=1)
        run.wait_for(r"Enter New Password", start=run.marks["new"])
        run.type_text(PASSWORD, delay=0.4)
        run.mark("confirm")
        run.send_keys("ret", delay=1)
        run.wait_for(r"Confirm New Password", start=run.marks["confirm"])
        run.type_text(PASSWORD, delay=0.4)
        run.send_keys("ret", delay=1)
        run.mark("save")
        run.send_keys("f10", delay=1)
        run.wait_for(r"Are you sure you want to", start=run.marks["save"])
        run.send_keys("ret", delay=1)

    def test_power_on_password_is_asked_during_post(self):
        run = QemuRun(timeout=RUN_TIMEOUT, test_mode="exit")
        self.addCleanup(run.close)
        run.start()
        self.enter_setup(run, "boot-1")
        self.set_password(run, downs=1)

        run.mark("boot-2")
        run.wait_for(r"Enter Password", start=run.marks["boot-2"], timeout=120)
        run.type_text("wrong", delay=0.4)
        run.send_keys("ret", delay=2)
        self.assertRegex(screen_when(run, r"Invalid Password"), r"Invalid Password")
        run.send_keys("ret", delay=1)
        run.type_text(PASSWORD, delay=0.4)
        run.send_keys("ret", delay=1)
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        text = run.debug_text()
        self.assertIn("board: demo board starting (boot 2)", text)
        self.assertRegex(text, r"demo-loader: \\EFI\\demo\\os-a\.efi started")

    def test_setup_password_set_then_asked_refused_and_accepted(self):
        run = QemuRun(timeout=RUN_TIMEOUT, test_mode="exit")
        self.addCleanup(run.close)
        run.start()

        # Boot 1: no password yet, so F2 opens setup at once.
        self.enter_setup(run, "boot-1")
        self.set_password(run, downs=0)

        # Boot 2 (after the save's reset): F2 brings the password box; three wrong entries
        # stop the machine in it, and keys change nothing any more.
        self.enter_setup(run, "boot-2")
        run.wait_for(r"Enter Password", start=run.marks["boot-2"], timeout=60)
        for attempt in range(3):
            run.type_text("wrong", delay=0.4)
            run.send_keys("ret", delay=2)
            self.assertRegex(screen_when(run, r"Invalid Password"), r"Invalid Password")
            if attempt < 2:
                run.send_keys("ret", delay=1)
        run.mark("stopped")
        run.type_text(PASSWORD, delay=0.4)
        run.send_keys("ret", "f2", delay=1)
        time.sleep(5)
        self.assertNotIn("BIOS Vendor", run.text(start=run.marks["stopped"]))
        text = screen(run)
        self.assertIn("Invalid Password", text)
        self.assertIsNone(run.exit_status, "the machine stays on")

        # Boot 3: the right password, typed in capitals, opens setup.
        run.qmp("system_reset")
        self.enter_setup(run, "boot-3")
        run.wait_for(r"Enter Password", start=run.marks["boot-3"], timeout=60)
        run.type_text(PASSWORD.upper(), delay=0.4)
        run.send_keys("ret", delay=1)
        run.wait_for(r"BIOS Vendor", start=run.marks["boot-3"], timeout=60)
        self.assertIn("board: demo board starting (boot 3)", run.debug_text())


if __name__ == "__main__":
    unittest.main()
