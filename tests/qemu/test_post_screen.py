"""The POST screen in real firmware: with quiet boot the board's logo and badge are drawn
through the graphics output; without it the text POST screen shows the board's banner at the
top-left corner of the text area and the board's POST lines below it. Screenshots of both are kept in the run's work folder.
Run with scripts/run-qemu-tests.sh.
"""

import os
import shutil
import re
import struct
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import QemuRun  # noqa: E402

BOOT_TIMEOUT = 90
# The loader waits for a key here.
LOADER_WAITS = r"Press a key to restart"
HANDSHAKE_STARTS = r"calling RunPostHandshake"
POST_WAIT = 6  # seconds the driver waits on the POST screen before booting
SETTLE = 2.5  # seconds after the hand-over until the screenshot


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, width, height, channels = 8, b"", 0, 0, 3
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, (depth, colour, interlace)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(row[x * channels:x * channels + 3]) for x in range(width)])
        previous = row
    return width, height, rows


class PostScreenTest(unittest.TestCase):
    def boot_and_capture(self, files):
        # The POST screen stays up for the POST wait; the shot is taken inside it, and the
        # run then goes on to the loader, which the driver boots.
        files = dict(files, **{"EFI/board/test-boot": f"wait={POST_WAIT}"})
        run = QemuRun(timeout=BOOT_TIMEOUT, files=files)
        self.addCleanup(run.close)
        run.start()
        run.wait_for(HANDSHAKE_STARTS)
        time.sleep(SETTLE)
        shots = tempfile.mkdtemp(prefix="post-screen-")
        self.addCleanup(shutil.rmtree, shots, ignore_errors=True)
        shot = os.path.join(shots, "screen.png")
        run.screendump(shot)
        screen = run.screen_text()
        run.wait_for(LOADER_WAITS)
        return run, screen, read_png(shot)

    def test_quiet_boot_draws_the_logo_and_the_badge(self):
        run, _, (width, height, rows) = self.boot_and_capture({"EFI/board/quiet-boot": ""})
        self.assertIn("board: quiet boot on: Success", run.text())
        self.assertEqual((width, height), (1280, 800))
        # The 360 x 140 logo centred at 38.2 % of the height: x 460..819, y 235..374; its
        # orange bar runs across rows 335..342 from x 500 to 779.
        r, g, b = rows[338][640]
        self.assertTrue(r > 200 and 100 < g < 160 and b < 80, (r, g, b))
        r, g, b = rows[370][465]
        self.assertTrue(b > r and b > 40, (r, g, b))  # the navy background
        self.assertEqual(rows[338][455], (0, 0, 0))  # left of the logo
        # The board's badge (96 x 44) 24 pixels from the bottom-right corner.
        r, g, b = rows[735][1165]
        self.assertTrue(g > 100 and r < 60 and b < 60, (r, g, b))
        self.assertEqual(rows[790][1270], (0, 0, 0))
        # The board's logo text (17 glyphs of 8 x 19, white on navy, 40 pixels above the
        # bottom edge, centred): x 572..707, y 741..759, and nothing of it around (a font's
        # own canvas would have painted a black rectangle over the logo above).
        self.assertIn("board: DrawLogoText: Success", run.text())
        text = [rows[y][x] for y in range(741, 760) for x in range(572, 708)]
        self.assertIn((255, 255, 255), text)
        self.assertEqual(rows[741][572], (0, 0, 128))
        self.assertEqual(rows[759][707], (0, 0, 128))
        self.assertEqual(rows[740][572], (0, 0, 0))
        self.assertEqual(rows[760][707], (0, 0, 0))
        self.assertEqual(rows[750][571], (0, 0, 0))
        self.assertEqual(rows[750][708], (0, 0, 0))
        # What an operating system finds: a valid BGRT whose 24-bit BMP covers the logo drawn
        # (OVMF may have published one of its own logo before the board ran).
        tables = [tuple(map(int, m.groups())) for m in re.finditer(
            r"demo-loader: BGRT status (\d+), type 0, offset (\d+),(\d+), checksum valid, "
            r"image BMP (\d+)x(\d+), (\d+) bytes", run.text())]
        print(f"\nBGRT tables (status, x, y, w, h, bytes): {tables}", file=sys.stderr)
        ours = [t for t in tables if t[1] <= 460 and t[2] <= 235 and t[1] + t[3] >= 820 and t[2] + t[4] >= 375]
        self.assertEqual(len(ours), 1, run.text())
        status, x, y, w, h, size = ours[0]
        self.assertEqual(status & 1, 1)
        self.assertEqual(size, 54 + ((w * 3 + 3) // 4 * 4) * h)

    def test_text_post_screen_shows_the_banner_in_the_text_area(self):
        run, screen, (width, height, rows) = self.boot_and_capture({})
        # The board's POST lines (ShowPostLine) start below the two text rows of the banner.
        self.assertTrue(screen[2].startswith("Quenby demo board - POST messages"), screen)
        self.assertTrue(screen[3].startswith("Board services installed, firmware volume ready"), screen)
        # The 100 x 31 text area of 8 x 19 cells starts at (240, 105) on 1280 x 800; the banner
        # (480 x 38) is its top-left corner, right of what the board printed over it.
        r, g, b = rows[140][712]
        self.assertTrue(b > 150 and b > r, (r, g, b))
        self.assertEqual(rows[140][722], (0, 0, 0))
        self.assertEqual(rows[146][712], (0, 0, 0))


if __name__ == "__main__":
    unittest.main()
