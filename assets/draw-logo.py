#!/usr/bin/env python3
"""Draws assets/tarq-logo.png: a light rounded tile with a dark "T" and a mint node beside its
stem, the team lead and one of its agents. Standard library only, so it runs anywhere:
  python3 assets/draw-logo.py
Shapes are signed-distance functions sampled 4 x 4 per pixel for smooth edges."""
import math
import os
import struct
import zlib

SIZE = 256
SAMPLES = 4

TILE = (0xED, 0xED, 0xED)
INK = (0x15, 0x15, 0x15)
NODE = (0x3F, 0xB8, 0x9C)


def rounded_box(px, py, x0, y0, x1, y1, r):
    """Signed distance to a rectangle with corner radius r (negative inside)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - r


def circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def layers(px, py):
    """The shapes from back to front, each with its colour."""
    yield TILE, rounded_box(px, py, 8, 8, 248, 248, 58)
    bar = rounded_box(px, py, 58, 62, 198, 98, 18)
    stem = rounded_box(px, py, 110, 62, 146, 194, 18)
    yield INK, min(bar, stem)
    yield NODE, circle(px, py, 184, 170, 24)


def pixel(x, y):
    r = g = b = a = 0.0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            px = x + (sx + 0.5) / SAMPLES
            py = y + (sy + 0.5) / SAMPLES
            colour, alpha = None, 0.0
            for c, d in layers(px, py):
                if d <= 0:
                    colour, alpha = c, 1.0
            if colour:
                r += colour[0]
                g += colour[1]
                b += colour[2]
                a += alpha
    n = SAMPLES * SAMPLES
    if a == 0:
        return (0, 0, 0, 0)
    # Colour averaged over covered samples only, so the rim does not darken towards black.
    return (round(r / a), round(g / a), round(b / a), round(255 * a / n))


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tarq-logo.png")
    with open(out, "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
