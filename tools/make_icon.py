#!/usr/bin/env python3
"""Draws the program's own icon: a sheet whose rows hold words (grey) and their counts
(amber bars, fewest first), on a green tile. Writes the scalable SVG and the PNG sizes
the desktop asks for from the same shapes.

Run from the repository root: python3 tools/make_icon.py. The outputs are kept in
dist/icons/ so that the build needs no Python.
"""
import struct
import zlib

APP_ID = "example.tarnwell.Lexitally"
SIZES = (16, 24, 32, 48, 64, 128, 256)

# Shapes on a 256-unit square, painted in order: (x, y, width, height, corner radius, colour).
SHAPES = [
    (16, 16, 224, 224, 44, "#1f6f50"),
    (52, 36, 152, 184, 12, "#ffffff"),
    (52, 36, 152, 34, 12, "#cfe8dc"),
    (52, 58, 152, 12, 0, "#cfe8dc"),
]
for row, length in enumerate((28, 52, 76, 100)):
    y = 84 + row * 32
    SHAPES.append((64, y, 28, 18, 4, "#8a9a93"))
    SHAPES.append((100, y, length, 18, 4, "#f2a93b"))


def rgb(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def inside(px, py, shape):
    x, y, w, h, r, _ = shape
    if px < x or py < y or px > x + w or py > y + h:
        return False
    cx = min(max(px, x + r), x + w - r)
    cy = min(max(py, y + r), y + h - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def svg():
    parts = [
        '<?xml version="1.0" encoding="UTF-8"?>\n',
        '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">\n',
    ]
    for x, y, w, h, r, colour in SHAPES:
        parts.append(f'  <rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{r}" fill="{colour}"/>\n')
    parts.append("</svg>\n")
    return "".join(parts)


def png(size, samples=4):
    scale = 256 / size
    rows = []
    for j in range(size):
        row = bytearray([0])
        for i in range(size):
            total = [0, 0, 0, 0]
            for sj in range(samples):
                for si in range(samples):
                    px = (i + (si + 0.5) / samples) * scale
                    py = (j + (sj + 0.5) / samples) * scale
                    colour = None
                    for shape in SHAPES:
                        if inside(px, py, shape):
                            colour = shape[5]
                    if colour is not None:
                        r, g, b = rgb(colour)
                        total[0] += r
                        total[1] += g
                        total[2] += b
                        total[3] += 1
            n = samples * samples
            covered = total[3]
            if covered:
                row += bytes([total[0] // covered, total[1] // covered, total[2] // covered,
                              round(255 * covered / n)])
            else:
                row += bytes(4)
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    with open(f"dist/icons/{APP_ID}.svg", "w", encoding="utf-8") as f:
        f.write(svg())
    for size in SIZES:
        with open(f"dist/icons/{APP_ID}-{size}.png", "wb") as f:
            f.write(png(size))


if __name__ == "__main__":
    main()
