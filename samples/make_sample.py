#!/usr/bin/env python3
"""Draws samples/sample.png: a small colourful relief test image.

Luminance waves give the relief some hills, a hue sweep gives the colours, and a transparent
pond (plus a notch in one corner) checks that holes come out as holes. Standard library only.
The PNG carries a resolution of 0.5 mm per pixel, so the print is 180 x 120 mm.
"""
import colorsys
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 360, 240
PIXELS_PER_METRE = 2000  # 0.5 mm per pixel


def pixel(x, y):
    # Transparent pond and a corner notch.
    if math.hypot(x - 250, y - 150) < 38 or (x < 40 and y < 40 and x + y < 50):
        return (0, 0, 0, 0)
    hue = (x / WIDTH * 0.8 + y / HEIGHT * 0.2) % 1.0
    waves = 0.5 + 0.25 * math.sin(x / 17.0) * math.cos(y / 23.0)
    rings = 0.25 * math.cos(math.hypot(x - 110, y - 90) / 9.0)
    value = min(1.0, max(0.15, waves + rings))
    r, g, b = colorsys.hsv_to_rgb(hue, 0.75, value)
    return (int(r * 255), int(g * 255), int(b * 255), 255)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(path):
    rows = bytearray()
    for y in range(HEIGHT):
        rows.append(0)  # filter: none
        for x in range(WIDTH):
            rows.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
    png += chunk(b"pHYs", struct.pack(">IIB", PIXELS_PER_METRE, PIXELS_PER_METRE, 1))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "sample.png")
