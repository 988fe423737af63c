#!/usr/bin/env python3
"""Draws the demo board's boot images as Windows bitmaps:

  logo.bmp    the quiet-boot logo (8-bit palette, bottom-up)
  banner.bmp  the small banner of the text POST screen (24-bit, 38 pixels high: two text rows)
  badge.bmp   the badge the board's badging service hands out (24-bit, top-down)

usage: make_images.py OUTPUT_DIR
"""
import os
import struct
import sys

# 5 x 7 letters, one string per row, '#' set.
FONT = {
    "Q": [" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"],
    "U": ["#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "E": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"],
    "N": ["#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"],
    "B": ["#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "],
    "Y": ["#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "],
    "F": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "],
    "I": [" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "],
    " ": ["     "] * 7,
}


def text_mask(text, scale):
    """Set pixels of text at the given scale: (width, height, set of (x, y))."""
    pixels = set()
    advance = 6 * scale
    for i, ch in enumerate(text):
        for row, line in enumerate(FONT[ch]):
            for col, c in enumerate(line):
                if c != "#":
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        pixels.add((i * advance + col * scale + dx, row * scale + dy))
    return len(text) * advance - scale, 7 * scale, pixels


def bmp(width, height, rows, bits, palette=None, top_down=False):
    """rows: list of bytes objects, top row first, already in the file's pixel format."""
    stride = (width * bits + 31) // 32 * 4
    data = b"".join(r.ljust(stride, b"\0") for r in (rows if top_down else reversed(rows)))
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in (palette or []))
    offset = 54 + len(colours)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, -height if top_down else height, 1, bits, 0, len(data), 2835, 2835,
                       len(palette or []), 0)
    return header + info + colours + data


def logo():
    width, height = 360, 140
    # Palette: 0-63 a navy gradient, 64 white, 65 orange.
    palette = [(8, 16 + i // 2, 48 + i) for i in range(64)] + [(250, 250, 250), (245, 130, 32)]
    tw, th, mask = text_mask("QUENBY", 8)
    ox, oy = (width - tw) // 2, 24
    rows = []
    for y in range(height):
        row = bytearray(width)
        for x in range(width):
            if (x - ox, y - oy) in mask:
                row[x] = 64
            elif 100 <= y < 108 and ox <= x < ox + tw:
                row[x] = 65
            else:
                row[x] = min(63, (x + y) * 64 // (width + height))
        rows.append(bytes(row))
    return bmp(width, height, rows, 8, palette)


def rgb_image(width, height, background, text, scale, colour, top_down=False):
    tw, th, mask = text_mask(text, scale)
    ox, oy = (width - tw) // 2, (height - th) // 2
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            r, g, b = colour if (x - ox, y - oy) in mask else background(x, y)
            row += bytes((b, g, r))
        rows.append(bytes(row))
    return bmp(width, height, rows, 24, top_down=top_down)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    images = {
        "logo.bmp": logo(),
        "banner.bmp": rgb_image(480, 38, lambda x, y: (16, 40 + x // 8, 120 + x // 6), "QUENBY", 4, (255, 255, 255)),
        "badge.bmp": rgb_image(96, 44, lambda x, y: (20, 110 + y, 40), "UEFI", 4, (255, 255, 255), top_down=True),
    }
    for name, data in images.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
