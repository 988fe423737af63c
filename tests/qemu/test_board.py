"""The demo board, the driver and the demo loaders inside real firmware (QEMU + OVMF).

Each test boots a fresh machine (empty OVMF variable store) from a scratch
copy of build/firmware/esp. Run with scripts/run-qemu-tests.sh.
"""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEBUG_EXIT_SUCCESS, REPO, QemuRun  # noqa: E402

DRIVER_IMAGE = os.path.join(REPO, "build", "firmware", "dxe", "setup-browser.efi")
DRIVER_FILE_GUID = "5c6f7bd2-8a31-4f0e-b6b3-1f2d0c9e4a71"
# PostScreenProtocol's GUID as it is stored in an image (8a91b1e1-56c7-4adc-abeb-1c2ca1729eff).
POST_SCREEN_GUID_BYTES = bytes.fromhex("e1b1918a" "c756" "dc4a" "abeb1c2ca1729eff")

BOOT_TIMEOUT = 90


def driver_installs_post_screen():
    """The driver installs PostScreenProtocol once its image carries the protocol's GUID."""
    with open(DRIVER_IMAGE, "rb") as f:
        return POST_SCREEN_GUID_BYTES in f.read()


class BoardBootTest(unittest.TestCase):
    def boot(self, **kwargs):
        run = QemuRun(timeout=BOOT_TIMEOUT, **kwargs)
        self.addCleanup(run.close)
        return run.start()

    def test_driver_loads_from_board_volume_and_loader_starts_with_its_options(self):
        run = self.boot(test_mode="exit")
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        text = run.debug_text()
        self.assertIn("board: demo board starting (boot 1)", text)
        self.assertIn('board: "Setup" variable written with board defaults', text)
        self.assertIn("board: console-control service: Success", text)
        self.assertIn("board: extended key-code service on the console-input handle: Success", text)
        # The board's setup form set joined OVMF's own forms in the HII database.
        forms = re.search(r"board: setup forms 7b59104a-c00d-4158-87ff-f04d6396a915 in the HII database "
                          r"\((\d+) package lists with forms\)", text)
        self.assertIsNotNone(forms, text)
        self.assertGreater(int(forms.group(1)), 1)

        self.assertRegex(text, r"board: firmware volume \\EFI\\board\\board\.fv installed \(\d+ bytes\)")
        # Loaded by path (the firmware read the PE32 section through our FV2), and the loaded
        # image leads back to its firmware file as under a DXE dispatcher.
        self.assertIn(f"board: driver loaded by firmware-file device path FvFile({DRIVER_FILE_GUID})", text)
        self.assertIn("board: driver image DeviceHandle is the board volume, "
                      f"FilePath is FvFile({DRIVER_FILE_GUID})", text)
        self.assertIn("board: driver started: Success", text)
        # Once the driver installs PostScreenProtocol (its image carries the GUID), the board
        # must find it and hand over; until then it reports the protocol missing.
        if driver_installs_post_screen():
            # The driver's entry read its setup data section through the board's FV2 (it fails
            # without it) and installed its protocol; the board handed over to the handshake.
            # Whether the handshake boots the loader itself or returns and leaves it to the
            # board, the loader starts after the hand-over.
            handover = text.index("board: PostScreenProtocol found: calling RunPostHandshake")
            self.assertIn("demo-loader: ", text[handover:])
        else:
            self.assertIn("board: PostScreenProtocol not installed", text)

        # The demo loader of the first boot option got the option's optional data as its load
        # options, and BootCurrent names that option.
        number = re.search(r'board: Boot([0-9A-F]{4}) "Demo OS A" created', text)
        self.assertIsNotNone(number, text)
        self.assertIn(r'demo-loader: \EFI\demo\os-a.efi started, load options "demo-os-a quiet", '
                      f"BootCurrent Boot{number.group(1)}, run 1", text)
        # The firmware's own entry for the ESP (which would start the board) is gone from the
        # boot list the driver sees.
        self.assertRegex(text, r'board: Boot[0-9A-F]{4} "UEFI QEMU HARDDISK[^"]*" starts the board: removed')

    def test_driver_loaded_from_a_buffer_still_leads_to_its_file(self):
        # The second way of loading (PE32 section read through FV2, LoadImage from the buffer
        # with the firmware-file path) gives the driver the same DeviceHandle and FilePath.
        run = self.boot(test_mode="exit", files={"EFI/board/load-from-buffer": ""})
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        text = run.debug_text()
        self.assertIn(f"board: driver loaded from its PE32 section with path FvFile({DRIVER_FILE_GUID})", text)
        self.assertIn("board: driver image DeviceHandle is the board volume, "
                      f"FilePath is FvFile({DRIVER_FILE_GUID})", text)
        self.assertIn("board: driver started: Success", text)
        if driver_installs_post_screen():
            self.assertIn("board: PostScreenProtocol found", text)

    def test_reset_by_the_loader_comes_back_to_the_board(self):
        run = self.boot(test_mode="reset-once")
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        text = run.debug_text()
        first = text.index("board: demo board starting (boot 1)")
        reset = text.index("demo-loader: first run: resetting the machine", first)
        second = text.index("board: demo board starting (boot 2)", reset)
        after = text[second:]
        # The second boot reached the board before any boot option (the board's start-up
        # entry), found its options and Setup again, and booted the loader a second time.
        # OVMF's boot manager prints on the console, where the loader's and the board's
        # start lines also are.
        self.assertIn("board: starts at every boot as SysPrep", text[first:reset])
        serial = run.text()
        serial_reset = serial.index("demo-loader: first run: resetting the machine")
        serial_second = serial.index("board: demo board starting (boot 2)", serial_reset)
        self.assertNotIn("BdsDxe: starting Boot", serial[serial_reset:serial_second])
        self.assertIn('board: "Setup" variable present', after)
        self.assertRegex(after, r'board: Boot[0-9A-F]{4} "Demo OS A" present')
        self.assertRegex(after, r"demo-loader: \\EFI\\demo\\os-a\.efi started, .*, run 2")
        self.assertIn("demo-loader: test run: leaving QEMU", after)

    def test_board_started_again_while_running_refuses_at_once(self):
        run = self.boot(test_mode="start-board")
        self.assertEqual(run.wait_exit(), DEBUG_EXIT_SUCCESS, run.debug_text())
        text = run.debug_text()
        self.assertEqual(text.count("board: demo board starting"), 1, text)
        self.assertIn("board: already running: not started again", text)
        self.assertIn("demo-loader: the board started again returned: Already started", text)

    def test_keys_screen_and_screenshot(self):
        # Without a test mode the loader waits for a key: F12 proves that keys the serial
        # terminal cannot carry arrive through QMP; the rebuilt screen shows the loader's lines.
        run = self.boot()
        run.wait_for(r"Press a key to restart\.")
        # The screen is rebuilt at the console's width (100 columns): the loader's line is one row.
        self.assertTrue(any("demo-loader: \\EFI\\demo\\os-a.efi started" in row and row.rstrip().endswith("run 1")
                            for row in run.screen_text()), "\n".join(run.screen_text()))
        run.mark("before-key")
        with tempfile.TemporaryDirectory() as scratch:
            png = run.screendump(os.path.join(scratch, "screen.png"))
            with open(png, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        run.send_keys("f12")
        run.wait_for(r"key scan 0x16 char 0x0000: restarting")
        run.wait_for(r"board: demo board starting \(boot 2\)")
        self.assertGreater(run.bytes_between("before-key"), 0)
        screen = "\n".join(run.screen_text())
        self.assertIn("board: demo board starting (boot 2)", screen)
        # Colours survive the trip: the board's start line (the one line it prints on the
        # console before the driver owns the screen) is yellow on blue, the next line light grey (white, not bold) on black.
        row = next(i for i, line in enumerate(run.screen_text()) if "demo board starting (boot 2)" in line)
        self.assertEqual(run.screen_cell(0, row), ("b", "brown", "blue", True))
        self.assertEqual(run.screen_cell(0, row + 1)[1:4], ("white", "black", False))
        # OVMF's "ESC [ = 3 h" must not leave text behind on the rebuilt screen.
        self.assertNotIn("3h", screen)


if __name__ == "__main__":
    unittest.main()
