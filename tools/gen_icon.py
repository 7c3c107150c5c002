#!/usr/bin/env python3
"""Writes packaging/indir.ico: the icon of indir.exe, a white arrow dropping into a
tray on a red rounded square, drawn here so that no image tool is needed.

Each size is drawn from the same shapes, its pixels averaged over a grid of
samples so that the edges are smooth. The small sizes are stored as the
classic 32-bit bitmaps every Windows reads, the 256-pixel one as PNG, as
Windows expects at that size. The output depends on nothing but this file.

Regenerate from the repository root:
    python3 tools/gen_icon.py > packaging/indir.ico
"""

import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
PNG_FROM = 256  # sizes from this one up are stored as PNG
SAMPLES = 4  # samples per pixel along each axis

BACKGROUND = (196, 32, 40)
FOREGROUND = (255, 255, 255)

# The shapes, in a unit square whose y grows downwards.
MARGIN, RADIUS = 0.03, 0.2
SHAFT = (0.41, 0.16, 0.59, 0.50)  # left, top, right, bottom
HEAD = ((0.22, 0.46), (0.78, 0.46), (0.50, 0.74))
TRAY = (0.20, 0.80, 0.80, 0.88)


def in_rounded_square(x, y):
    low, high = MARGIN + RADIUS, 1 - MARGIN - RADIUS
    if not (MARGIN <= x <= 1 - MARGIN and MARGIN <= y <= 1 - MARGIN):
        return False
    dx = max(low - x, 0, x - high)
    dy = max(low - y, 0, y - high)
    return dx * dx + dy * dy <= RADIUS * RADIUS


def in_box(box, x, y):
    left, top, right, bottom = box
    return left <= x <= right and top <= y <= bottom


def in_triangle(points, x, y):
    def side(a, b):
        return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])

    a, b, c = points
    sides = (side(a, b), side(b, c), side(c, a))
    return all(s >= 0 for s in sides) or all(s <= 0 for s in sides)


def in_glyph(x, y):
    return in_box(SHAFT, x, y) or in_triangle(HEAD, x, y) or in_box(TRAY, x, y)


def pixel(size, px, py):
    """The (r, g, b, a) of one pixel: the share of its samples on the square,
    coloured by the share of those on the glyph."""
    square = glyph = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / size
            y = (py + (sy + 0.5) / SAMPLES) / size
            if in_rounded_square(x, y):
                square += 1
                glyph += in_glyph(x, y)
    if square == 0:
        return (0, 0, 0, 0)
    share = glyph / square
    rgb = tuple(round(b + (f - b) * share) for b, f in zip(BACKGROUND, FOREGROUND))
    return rgb + (round(255 * square / SAMPLES**2),)


def draw(size):
    """Rows of pixels, top row first."""
    return [[pixel(size, x, y) for x in range(size)] for y in range(size)]


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bitmap(size, rows):
    """A BITMAPINFOHEADER, the BGRA pixels bottom row first, then the 1-bit mask
    (set where the pixel is fully transparent), each mask row padded to 4 bytes."""
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_row = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + bytes(mask)


def icon(sizes):
    images = []
    for size in sizes:
        rows = draw(size)
        images.append((size, png(size, rows) if size >= PNG_FROM else bitmap(size, rows)))
    offset = 6 + 16 * len(images)
    out = struct.pack("<HHH", 0, 1, len(images))
    for size, data in images:
        side = size if size < 256 else 0  # 0 stands for 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


if __name__ == "__main__":
    sys.stdout.buffer.write(icon(SIZES))
