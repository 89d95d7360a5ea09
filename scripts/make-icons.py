#!/usr/bin/env python3
"""Writes the program's desktop icon for the icon theme: PNG files at the
sizes the desktops ask for and one scalable SVG, all of the same figure as
the 32-pixel window icon (a blue disk with a white "K").

    scripts/make-icons.py <folder>     (writes <folder>/hicolor/...)
"""
import math
import os
import struct
import sys
import zlib

SIZES = (16, 22, 24, 48, 64, 128, 256)  # 32 is the drawn window icon
BLUE = (30, 70, 190)
PAPER = (250, 250, 245)

# The figure on a 32-unit grid.
DISK = (16.0, 16.0, 15.0)
BAR = (9.0, 6.0, 13.0, 26.0)
ARMS = (((13.0, 17.5), (23.0, 6.5)), ((13.0, 15.0), (23.5, 26.0)))
ARM_WIDTH = 3.2


def seg_dist(px, py, a, b):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def colour_at(x, y):
    cx, cy, r = DISK
    if math.hypot(x - cx, y - cy) > r:
        return None
    x0, y0, x1, y1 = BAR
    if x0 <= x <= x1 and y0 <= y <= y1:
        return PAPER
    for a, b in ARMS:
        if x >= x1 - 0.5 and seg_dist(x, y, a, b) <= ARM_WIDTH / 2:
            return PAPER
    return BLUE


def png(size):
    n = 4 if size <= 64 else 2
    rows = bytearray()
    scale = 32.0 / size
    for py in range(size):
        rows.append(0)
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(n):
                for sx in range(n):
                    c = colour_at((px + (sx + 0.5) / n) * scale, (py + (sy + 0.5) / n) * scale)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            if acc[3] == 0:
                rows += b"\0\0\0\0"
            else:
                rows += bytes((acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3],
                               255 * acc[3] // (n * n)))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def svg():
    cx, cy, r = DISK
    x0, y0, x1, y1 = BAR
    blue = "#%02x%02x%02x" % BLUE
    paper = "#%02x%02x%02x" % PAPER
    arms = "".join(
        '<line x1="%g" y1="%g" x2="%g" y2="%g"/>' % (a[0], a[1], b[0], b[1]) for a, b in ARMS)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 32 32">'
            '<circle cx="%g" cy="%g" r="%g" fill="%s"/>'
            '<rect x="%g" y="%g" width="%g" height="%g" fill="%s"/>'
            '<g stroke="%s" stroke-width="%g" stroke-linecap="round">%s</g></svg>\n'
            % (cx, cy, r, blue, x0, y0, x1 - x0, y1 - y0, paper, paper, ARM_WIDTH, arms))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-icons.py <folder>")
    base = os.path.join(sys.argv[1], "hicolor")
    for size in SIZES:
        write(os.path.join(base, "%dx%d" % (size, size), "apps", "kivrel.png"), png(size))
    write(os.path.join(base, "scalable", "apps", "kivrel.svg"), svg().encode())


if __name__ == "__main__":
    main()
