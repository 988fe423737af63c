"""The POST screen in real firmware: with quiet boot the board's logo and badge are drawn
through the graphics output; without it the text POST screen shows the board's banner at the
top-left corner of the text area and the board's POST lines below it. The images in the
screenshots are compared pixel for pixel with the board's image files (build/firmware/platform/board/logo/),
so that anything drawn over them fails. Run with scripts/run-qemu-tests.sh.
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
from harness import REPO, QemuRun  # noqa: E402

IMAGES = os.path.join(REPO, "build", "firmware", "platform", "board", "logo")

BOOT_TIMEOUT = 90
# The loader waits for a key here.
LOADER_WAITS = r"Press a key to restart"
HANDSHAKE_STARTS = r"board: PostScreenProtocol found: calling RunPostHandshake"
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


def read_bmp(path):
    """(width, height, rows of (r, g, b) tuples, top row first) of an uncompressed 8-bit (palette) or
    24-bit Windows bitmap, bottom-up or top-down."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:2] == b"BM", path
    offset, = struct.unpack_from("<I", data, 10)
    header_size, width, height, _, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    assert bits in (8, 24) and compression == 0, (path, bits, compression)
    colours, = struct.unpack_from("<I", data, 46)
    first = 14 + header_size  # the palette's blue, green, red, 0 quads follow the header
    palette = [(data[at + 2], data[at + 1], data[at]) for at in range(first, first + 4 * (colours or 256), 4)]
    stride = (width * bits + 31) // 32 * 4
    rows = []
    for y in range(abs(height)):
        start = offset + (y if height < 0 else abs(height) - 1 - y) * stride
        line = data[start:start + stride]
        if bits == 8:
            rows.append([palette[line[x]] for x in range(width)])
        else:
            rows.append([(line[3 * x + 2], line[3 * x + 1], line[3 * x]) for x in range(width)])
    return width, abs(height), rows


class PostScreenTest(unittest.TestCase):
    def assertImageAt(self, screen_rows, name, left, top):
        """The board's image `name` appears unchanged with its top-left corner at (left, top)."""
        width, height, image = read_bmp(os.path.join(IMAGES, name))
        wrong = [(left + x, top + y) for y in range(height) for x in range(width)
                 if screen_rows[top + y][left + x] != image[y][x]]
        if wrong:
            self.fail(f"{len(wrong)} of {width * height} pixels of {name} at ({left}, {top}) differ from the "
                      f"image, the first at {wrong[0]}")
        return left, top, left + width, top + height

    def assertBlackOutside(self, screen_rows, boxes):
        """Every pixel outside the boxes (left, top, right, bottom; right and bottom excluded) is black."""
        drawn = [(x, y) for y, row in enumerate(screen_rows) for x, pixel in enumerate(row)
                 if pixel != (0, 0, 0) and not any(l <= x < r and t <= y < b for l, t, r, b in boxes)]
        if drawn:
            self.fail(f"{len(drawn)} pixels drawn outside {boxes}, within {drawn[0]}..{drawn[-1]}")

    def boot_and_capture(self, files):
        # The POST screen stays up for the POST wait; the shot is taken inside it, and the
        # run then goes on to the loader, which the driver boots.
        files = dict(files, **{"EFI/board/test-boot": f"wait={POST_WAIT}"})
        run = QemuRun(timeout=BOOT_TIMEOUT, files=files)
        self.addCleanup(run.close)
        run.start()
        run.wait_for_debug(HANDSHAKE_STARTS)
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
        self.assertIn("board: quiet boot on: Success", run.debug_text())
        self.assertEqual((width, height), (1280, 800))
        # The 360 x 140 logo centred at 38.2 % of the height: x 460..819, y 235..374.
        logo = self.assertImageAt(rows, "logo.bmp", 460, 235)
        # The board's badge (96 x 44) 24 pixels from the bottom-right corner.
        badge = self.assertImageAt(rows, "badge.bmp", 1160, 732)
        # The board's logo text (17 glyphs of 8 x 19, white on navy, 40 pixels above the
        # bottom edge, centred): x 572..707, y 741..759, and nothing of it around (a font's
        # own canvas would have painted a black rectangle over the logo above).
        self.assertIn("board: DrawLogoText: Success", run.debug_text())
        text = [rows[y][x] for y in range(741, 760) for x in range(572, 708)]
        self.assertIn((255, 255, 255), text)
        self.assertEqual(rows[741][572], (0, 0, 128))
        self.assertEqual(rows[759][707], (0, 0, 128))
        self.assertEqual(rows[740][572], (0, 0, 0))
        self.assertEqual(rows[760][707], (0, 0, 0))
        self.assertEqual(rows[750][571], (0, 0, 0))
        self.assertEqual(rows[750][708], (0, 0, 0))
        # Nothing else is on the screen: no text of the board above the logo.
        self.assertBlackOutside(rows, [logo, badge, (572, 741, 708, 760)])
        # What an operating system finds: a valid BGRT whose 24-bit BMP covers the logo drawn
        # (OVMF may have published one of its own logo before the board ran).
        tables = [tuple(map(int, m.groups())) for m in re.finditer(
            r"demo-loader: BGRT status (\d+), type 0, offset (\d+),(\d+), checksum valid, "
            r"image BMP (\d+)x(\d+), (\d+) bytes", run.debug_text())]
        print(f"\nBGRT tables (status, x, y, w, h, bytes): {tables}", file=sys.stderr)
        ours = [t for t in tables if t[1] <= 460 and t[2] <= 235 and t[1] + t[3] >= 820 and t[2] + t[4] >= 375]
        self.assertEqual(len(ours), 1, run.debug_text())
        status, x, y, w, h, size = ours[0]
        self.assertEqual(status & 1, 1)
        self.assertEqual(size, 54 + ((w * 3 + 3) // 4 * 4) * h)

    def test_text_post_screen_shows_the_banner_in_the_text_area(self):
        run, screen, (width, height, rows) = self.boot_and_capture({})
        # The board's POST lines (ShowPostLine) start below the two text rows of the banner.
        self.assertTrue(screen[2].startswith("Quenby demo board - POST messages"), screen)
        self.assertTrue(screen[3].startswith("Board services installed, firmware volume ready"), screen)
        # The 100 x 31 text area of 8 x 19 cells starts at (240, 105) on 1280 x 800; the banner
        # (480 x 38) is its top-left corner, and nothing is drawn over it.
        self.assertEqual((width, height), (1280, 800))
        self.assertImageAt(rows, "banner.bmp", 240, 105)
        self.assertEqual(rows[140][722], (0, 0, 0))
        self.assertEqual(rows[146][712], (0, 0, 0))
        # The board's own progress lines went to the debug console, not onto the screen.
        self.assertIn("board: ShowPostLine: Success", run.debug_text())
        self.assertFalse(any("board:" in row for row in screen), "\n".join(screen))


if __name__ == "__main__":
    unittest.main()
