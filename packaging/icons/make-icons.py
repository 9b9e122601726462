#!/usr/bin/env python3
"""Draws the configurator's icon: a green board with an FPGA chip, its pins and a lit DONE LED.

Writes tzn-rmq417.svg and tzn-rmq417-<size>.png (16 to 256 pixels) beside this script from one
list of shapes, so that the scalable and the pixel icons agree. Needs nothing beyond Python 3;
run it again after changing a shape and commit the results.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
NAME = "tzn-rmq417"
SIZES = (16, 24, 32, 48, 64, 128, 256)

# Shapes on a 64 x 64 canvas, drawn in order: (kind, x, y, width, height, corner radius, colour).
SHAPES = [("rect", 4, 8, 56, 48, 7, "#1f7a4d")]                  # the board
for i in range(5):                                               # pins of the chip, four sides
    SHAPES += [("rect", 22 + 4.5 * i, 15, 2.4, 6, 0.6, "#d9d9d9"),
               ("rect", 22 + 4.5 * i, 43, 2.4, 6, 0.6, "#d9d9d9"),
               ("rect", 15, 22 + 4.5 * i, 6, 2.4, 0.6, "#d9d9d9"),
               ("rect", 43, 22 + 4.5 * i, 6, 2.4, 0.6, "#d9d9d9")]
SHAPES += [("rect", 19, 19, 26, 26, 2.5, "#26282c"),             # the FPGA
           ("rect", 23, 23, 18, 18, 1.5, "#3a3d44"),
           ("circle", 52, 15, 3.2, 3.2, 0, "#ffd23f"),           # DONE LED
           ("rect", 6, 49, 8, 4, 1, "#c8a24a"),                  # USB connector pads
           ("rect", 16, 49, 8, 4, 1, "#c8a24a")]


def rgb(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def inside(shape, x, y):
    kind, sx, sy, w, h, r, _ = shape
    if kind == "circle":
        return (x - sx) ** 2 + (y - sy) ** 2 <= w * w
    if not (sx <= x <= sx + w and sy <= y <= sy + h):
        return False
    cx = min(max(x, sx + r), sx + w - r)
    cy = min(max(y, sy + r), sy + h - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def svg():
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">']
    for kind, x, y, w, h, r, colour in SHAPES:
        if kind == "circle":
            parts.append(f'  <circle cx="{x:g}" cy="{y:g}" r="{w:g}" fill="{colour}"/>')
        else:
            parts.append(f'  <rect x="{x:g}" y="{y:g}" width="{w:g}" height="{h:g}" rx="{r:g}" fill="{colour}"/>')
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def png(size, samples=4):
    scale = 64 / size
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    colour = None
                    for shape in SHAPES:
                        if inside(shape, x, y):
                            colour = shape[6]
                    if colour:
                        r, g, b = rgb(colour)
                        acc[0] += r; acc[1] += g; acc[2] += b; acc[3] += 1
            n = samples * samples
            alpha = acc[3] / n
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha * 255)])
            else:
                row += bytes(4)
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
            + chunk(b"IEND", b""))


def main():
    with open(os.path.join(HERE, NAME + ".svg"), "w", encoding="ascii") as out:
        out.write(svg())
    for size in SIZES:
        with open(os.path.join(HERE, f"{NAME}-{size}.png"), "wb") as out:
            out.write(png(size))


if __name__ == "__main__":
    main()
