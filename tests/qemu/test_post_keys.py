"""POST hot keys and the boot menu inside real firmware (QEMU + OVMF): F2 enters setup and
Ctrl+F2 does not; F7 opens the boot menu popup, whose choice boots once; Escape in it boots by
default; Tab takes the quiet-boot logo down; a Key#### hot key boots its option; an OS's request
for the firmware UI (OsIndications) brings setup up at the next boot and is cleared.

The board reads EFI/board/test-boot ("wait=N" POST wait, "hot-key" Key0000 = Ctrl+Alt+B for the
second demo option); the demo loader's test mode "os-indications" sets the OS's request on its
first run and resets. OVMF's own boot manager would act on a real OsIndications before the board
runs, so the request reaches the driver through a board variable that the board puts into
OsIndications before the handshake. Run with scripts/run-qemu-tests.sh test_post_keys.
"""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEBUG_EXIT_SUCCESS, QemuRun  # noqa: E402

BOOT_TIMEOUT = 150
HANDOVER = "board: PostScreenProtocol found: calling RunPostHandshake"
POST_TEXT = r"Quenby demo board - POST messages"
SETUP = r"BIOS Vendor"
POPUP = r"Please select boot device"


def screen_when(run, pattern, timeout=20):
    """The emulated screen's text once it matches `pattern` (or as it stands after `timeout` s)."""
    deadline = time.monotonic() + timeout
    while True:
        screen = "\n".join(run.screen_text())
        if re.search(pattern, screen) or time.monotonic() > deadline:
            return screen
        time.sleep(0.2)


def loader_runs(text):
    """[(loader file name, run number, BbsPopupCalled text)] in the order the loader ran."""
    runs = [(m.group(1), int(m.group(2)), m.end()) for m in re.finditer(
        r"demo-loader: \\EFI\\demo\\(os-[ab])\.efi started, .*?, run (\d+)", text)]
    out = []
    for name, number, end in runs:
        marker = re.search(r"demo-loader: BbsPopupCalled (\S+)", text[end:])
        out.append((name, number, marker.group(1) if marker else None))
    return out


class PostKeysTest(unittest.TestCase):
    def machine(self, test_boot, test_mode="exit", files=None):
        files = dict(files or {}, **{"EFI/board/test-boot": test_boot})
        run = QemuRun(timeout=BOOT_TIMEOUT, test_mode=test_mode, files=files)
        self.addCleanup(run.close)
        run.start()
        return run

    def test_a_f2_enters_setup_and_ctrl_f2_does_not(self):
        run = self.machine("wait=8")
        run.wait_for(POST_TEXT)
        run.send_keys("ctrl-f2", delay=2)
        self.assertNotRegex(run.text(), SETUP, "Ctrl+F2 is another key")
        self.assertNotIn("demo-loader:", run.debug_text())
        run.send_keys("f2", delay=1)
        run.wait_for(SETUP, timeout=30)
        self.assertNotIn("demo-loader:", run.debug_text())

    def test_b_f7_popup_boots_the_second_option_once(self):
        run = self.machine("wait=8", test_mode="reset-once")
        run.wait_for(POST_TEXT)
        run.mark("keys")
        run.send_keys("f7", "f7", "f7", delay=0.6)
        run.wait_for(POPUP, timeout=30, start=run.marks["keys"])
        self.assertEqual(len(re.findall(r"Entering Boot Menu\.\.\.", run.text(run.marks["keys"]))), 1,
                         run.text(run.marks["keys"]))
        screen = screen_when(run, r"Demo OS B")
        self.assertIn("Demo OS A", screen)
        run.send_keys("down", "ret", delay=1)
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        # The choice booted once, with the popup's marker; the boot after it (the loader reset
        # the machine) follows BootOrder again, and the marker is gone with the reset.
        self.assertEqual(loader_runs(run.debug_text()),
                         [("os-b", 1, "0x55aa55aa"), ("os-a", 2, "(none)")], run.debug_text())

    def test_c_hot_key_then_tab_and_escape_in_the_boot_menu(self):
        run = self.machine("wait=6 hot-key", test_mode="reset-once", files={"EFI/board/quiet-boot": ""})
        # First boot: Ctrl+Alt+B, the board's Key0000, boots the second option.
        run.wait_for_debug(HANDOVER)
        time.sleep(2)
        run.send_keys("ctrl-alt-b", delay=1)
        run.wait_for_debug(r"board: demo board starting \(boot 2\)", timeout=60)
        # Second boot: the logo is up and the POST lines wait behind it; Tab brings the text
        # POST screen. F7 then opens the boot menu, and Escape leaves it for the normal boot.
        second = len(run.debug_text())
        run.wait_for_debug(HANDOVER, start=second)
        time.sleep(2)
        self.assertFalse(any("Quenby demo board - POST" in row for row in run.screen_text()),
                         "\n".join(run.screen_text()))
        run.mark("tab")
        run.send_keys("tab", delay=1)
        run.wait_for(POST_TEXT, timeout=20, start=run.marks["tab"])
        run.mark("f7")
        run.send_keys("f7", delay=1)
        run.wait_for(POPUP, timeout=30, start=run.marks["f7"])
        run.send_keys("esc", delay=1)
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        text = run.debug_text()
        self.assertRegex(text, r"board: test: Key0000 Ctrl\+Alt\+B for Boot[0-9A-F]{4}: Success")
        self.assertEqual([(name, number) for name, number, _ in loader_runs(text)], [("os-b", 1), ("os-a", 2)], text)

    def test_d_os_request_for_the_firmware_ui_opens_setup_once(self):
        run = self.machine("wait=1", test_mode="os-indications")
        run.wait_for_debug(r"demo-loader: OsIndications boot-to-firmware-UI set: Success", timeout=60)
        run.wait_for_debug(r"board: OsIndications 0x1 for the driver: Success", timeout=60)
        run.mark("boot2")
        run.wait_for(SETUP, timeout=60, start=run.marks["boot2"])
        # Escape to the root menu, Escape and Yes: setup ends without saving and the boot goes on.
        screen_when(run, r"Copyright")
        run.send_keys("esc", "esc", delay=2)
        run.send_keys("ret", delay=1)
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        text = run.debug_text()
        runs = re.findall(r"demo-loader: OsIndications (\(none\)|0x[0-9a-f]+)$", text, re.M)
        self.assertEqual(runs, ["(none)", "0x0"], text)

    def test_e_authorisation_prompts_then_the_boot_menu(self):
        # The board's authorisation service: the Startup Menu allowed (the driver has none of its
        # own: the POST rows are cleared), setup behind a password, the boot menu behind a key.
        # The boot-policy byte's bit 3: no POST wait, and the key prompt is really shown.
        run = self.machine("wait=3 boot-policy=8 auth=8:2,1:0,2:6 auth-password=qemu")
        run.wait_for(r"Enter Setup Password", timeout=60)
        self.assertIn("board: test: boot-policy service, byte 0x08: Success", run.debug_text())
        run.type_text("wrong")
        run.send_keys("ret", delay=1)
        run.wait_for(r"Please try again", timeout=20)
        self.assertNotIn("wrong", run.text())
        run.mark("right")
        run.type_text("qemu")
        run.send_keys("ret", delay=1)
        run.wait_for(SETUP, timeout=30, start=run.marks["right"])
        screen_when(run, r"Copyright")
        run.mark("leave")
        run.send_keys("esc", "esc", delay=2)
        run.send_keys("ret", delay=1)
        run.wait_for(r"F1 : Boot", timeout=30, start=run.marks["leave"])
        run.mark("f1")
        run.send_keys("f1", delay=1)
        run.wait_for(POPUP, timeout=30, start=run.marks["f1"])
        screen_when(run, r"Demo OS B")
        run.send_keys("down", "ret", delay=1)
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        self.assertEqual(loader_runs(run.debug_text()), [("os-b", 1, "0x55aa55aa")], run.debug_text())

    def test_f_a_stop_answer_halts_the_machine_for_good(self):
        # The service says stop at the setup check: nothing boots, and keys change nothing.
        run = self.machine("wait=1 auth=1:1")
        run.wait_for_debug(HANDOVER, timeout=60)
        time.sleep(8)
        run.mark("keys")
        run.send_keys("f2", "ret", "esc", delay=1)
        time.sleep(4)
        self.assertNotIn("demo-loader:", run.debug_text())
        self.assertNotIn("board: RunPostHandshake returned", run.debug_text())
        self.assertNotRegex(run.text(run.marks["keys"]), SETUP)
        self.assertIsNone(run.exit_status)


if __name__ == "__main__":
    unittest.main()
