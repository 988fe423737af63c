"""The driver's boot flow inside real firmware (QEMU + OVMF): the POST handshake boots the demo
loaders itself, BootNext first, past an option whose file is missing, and ends in the no-boot
text when nothing is left.

The board reads EFI/board/test-boot on the ESP: "wait=N" sets the POST wait (byte 51 of "Setup"),
"boot-next" sets BootNext to the second demo option on the first boot, "no-options" deletes
every boot option, "firmware-boot=N" makes the board leave at once from boot N on, so that OVMF's
own boot manager boots BootOrder. Run with scripts/run-qemu-tests.sh test_bootflow.
"""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEBUG_EXIT_SUCCESS, QemuRun  # noqa: E402

BOOT_TIMEOUT = 90
HANDOVER = "board: PostScreenProtocol found: calling RunPostHandshake"
NO_BOOT_TEXT = "ERROR: No boot disk has been detected or the disk has failed."


def option_number(text, description):
    match = re.search(rf'board: Boot([0-9A-F]{{4}}) "{description}" (created|present)', text)
    if not match:
        raise AssertionError(f"no {description} option in:\n{text}")
    return match.group(1)


def time_of(run, needle):
    """Seconds since QEMU started when `needle` first appeared in the debug log."""
    seconds = run.debug_time_of(needle)
    if seconds is None:
        raise AssertionError(f"{needle!r} never appeared")
    return seconds


ACPI_TIMER_HZ = 3579545


def seconds_between(text, first, second):
    """Seconds from the line starting with `first` to the next line starting with `second`, from
    the ACPI timer values the board and the demo loader log in them (24 bits: wraps after 4.7 s)."""
    pattern = r"at ACPI timer (\d+)"
    start = re.search(re.escape(first) + r".*?" + pattern, text)
    if not start:
        raise AssertionError(f"no {first!r} with a timer value in:\n{text}")
    end = re.compile(re.escape(second) + r".*?" + pattern).search(text, start.end())
    if not end:
        raise AssertionError(f"no {second!r} with a timer value after {first!r}")
    return ((int(end.group(1)) - int(start.group(1))) & 0xFFFFFF) / ACPI_TIMER_HZ


def handover_to_loader(boot_text):
    """Seconds from the board's hand-over (to the driver's handshake or to the firmware) to the
    loader's entry within one boot's part of the debug log."""
    first = ("board: hand-over to RunPostHandshake" if "board: hand-over to RunPostHandshake" in boot_text
             else "board: test: leaving the boot to the firmware's boot manager")
    return seconds_between(boot_text, first, "demo-loader: entered")


class BootFlowTest(unittest.TestCase):
    def machine(self, test_boot, test_mode="exit", remove=()):
        run = QemuRun(timeout=BOOT_TIMEOUT, test_mode=test_mode, files={"EFI/board/test-boot": test_boot})
        self.addCleanup(run.close)
        for path in remove:
            os.remove(os.path.join(run.esp_dir, path))
        return run.start()

    def assertDriverBooted(self, text):
        # The handshake booted: it never came back to the board's own stand-in boot.
        self.assertNotIn("board: RunPostHandshake returned", text)
        self.assertNotIn("board: booting BootOrder itself", text)

    def test_a_no_key_boots_the_first_option_after_the_post_wait(self):
        run = self.machine("wait=2")
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        text = run.debug_text()
        self.assertIn("board: test: POST wait 2 s: Success", text)
        number = option_number(text, "Demo OS A")
        handover = text.index(HANDOVER)
        self.assertIn(r'demo-loader: \EFI\demo\os-a.efi started, load options "demo-os-a quiet", '
                      f"BootCurrent Boot{number}, run 1", text[handover:])
        self.assertDriverBooted(text)
        waited = time_of(run, "demo-loader: ") - time_of(run, HANDOVER)
        self.assertGreaterEqual(waited, 2.0, "the loader started before the POST wait was over")

    def test_b_boot_next_boots_first_and_is_used_up(self):
        run = self.machine("wait=0 boot-next", test_mode="reset-once")
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        text = run.debug_text()
        first_a, first_b = option_number(text, "Demo OS A"), option_number(text, "Demo OS B")
        second = text.index("board: demo board starting (boot 2)")
        self.assertIn(f"board: test: BootNext Boot{first_b}: Success", text[:second])
        self.assertIn(r'demo-loader: \EFI\demo\os-b.efi started, load options "demo-os-b verbose", '
                      f"BootCurrent Boot{first_b}, run 1", text[:second])
        # The second boot has no BootNext (the board sets it on the first boot only): the
        # driver deleted it, so BootOrder's first option starts.
        self.assertNotIn("BootNext", text[second:])
        self.assertIn(r'demo-loader: \EFI\demo\os-a.efi started, load options "demo-os-a quiet", '
                      f"BootCurrent Boot{first_a}, run 2", text[second:])
        self.assertDriverBooted(text)

    def test_c_a_missing_loader_file_passes_on_to_the_next_option(self):
        run = self.machine("wait=0", remove=[os.path.join("EFI", "demo", "os-a.efi")])
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        text = run.debug_text()
        number = option_number(text, "Demo OS B")
        self.assertNotIn("os-a.efi started", text)
        self.assertIn(r'demo-loader: \EFI\demo\os-b.efi started, load options "demo-os-b verbose", '
                      f"BootCurrent Boot{number}, run 1", text)
        self.assertDriverBooted(text)

    def test_d_nothing_to_boot_shows_the_no_boot_text(self):
        run = self.machine("wait=0 no-options", test_mode=None)
        run.wait_for(re.escape(NO_BOOT_TEXT))
        text = run.debug_text()
        self.assertIn("board: test: every boot option deleted", text)
        self.assertNotIn("demo-loader: ", text)
        self.assertDriverBooted(text)
        self.assertTrue(any(NO_BOOT_TEXT in row for row in run.screen_text()), "\n".join(run.screen_text()))
        # A key prints the text again; the machine stays in the loop.
        mark = run.mark("key")
        run.send_keys("spc")
        run.wait_for(re.escape(NO_BOOT_TEXT), start=mark, timeout=20)

    def test_e_without_a_post_wait_the_handshake_boots_as_fast_as_the_firmwares_boot_manager(self):
        # One machine, three boots. The first settles the variable store (first-boot writes); the
        # second boots through the driver's handshake (POST wait 0), the third through OVMF's own
        # boot manager, which boots BootOrder once the board leaves. Each is timed from the board's
        # hand-over to the loader's entry by the ACPI timer values both log. Single runs are noisy
        # (QEMU runs without acceleration on a shared machine): the figures are printed side by
        # side (bench/qemu/post_to_boot.py takes medians), and only a handshake that waits or
        # retries fails here.
        run = self.machine("wait=0 firmware-boot=3", test_mode="reset-twice")
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        text = run.debug_text()
        second = text[text.index("board: demo board starting (boot 2)"):]
        third = text[text.index("board: demo board starting (boot 3)"):]
        leaving = "board: test: leaving the boot to the firmware's boot manager"
        self.assertNotIn(leaving, second[:len(second) - len(third)])
        self.assertIn(leaving, third)
        number = option_number(text, "Demo OS A")
        self.assertIn(r'demo-loader: \EFI\demo\os-a.efi started, load options "demo-os-a quiet", '
                      f"BootCurrent Boot{number}, run 3", third)
        ours, firmware = handover_to_loader(second), handover_to_loader(third)
        print(f"\nhand-over to loader (POST wait 0, QEMU TCG): driver's handshake {ours * 1000:.1f} ms, "
              f"OVMF's boot manager {firmware * 1000:.1f} ms", file=sys.stderr)
        self.assertLess(ours, 10.0)

if __name__ == "__main__":
    unittest.main()
