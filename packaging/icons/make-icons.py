#!/usr/bin/env python3
"""Draws the programs' icons: a green board with an FPGA chip, its pins and a lit DONE LED for the
configurator; the same board with a green plus for the driver installer and a red minus for the
driver uninstaller.

Writes tzn-rmq417.svg and tzn-rmq417-<size>.png (16 to 256 pixels) beside this script from one
list of shapes, so that the scalable and the pixel icons agree, and a Windows icon (.ico, the
pixel sizes as PNG images) for each program. Needs nothing beyond Python 3; run it again after
changing a shape and commit the results.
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


def badge(colour, vertical_bar):
    """A round badge at the lower right with a white bar, and a second one across it for a plus."""
    shapes = [("circle", 49, 47, 13, 13, 0, "#ffffff"), ("circle", 49, 47, 11, 11, 0, colour),
              ("rect", 42, 45, 14, 4, 1, "#ffffff")]
    if vertical_bar:
        shapes.append(("rect", 47, 40, 4, 14, 1, "#ffffff"))
    return shapes


# Windows icon names with their shapes: the configurator, the driver installer, the driver uninstaller.
ICONS = {NAME: SHAPES, "setup-ksv": SHAPES + badge("#2e9e44", True), "ksv-vornix-v3": SHAPES + badge("#c8322c", False)}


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


def svg(shapes):
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">']
    for kind, x, y, w, h, r, colour in shapes:
        if kind == "circle":
            parts.append(f'  <circle cx="{x:g}" cy="{y:g}" r="{w:g}" fill="{colour}"/>')
        else:
            parts.append(f'  <rect x="{x:g}" y="{y:g}" width="{w:g}" height="{h:g}" rx="{r:g}" fill="{colour}"/>')
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def png(shapes, size, samples=4):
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
                    for shape in shapes:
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


def ico(shapes):
    """An icon file whose images are PNGs (read by Windows Vista and later), smallest first."""
    images = [png(shapes, size) for size in SIZES]
    offset = 6 + 16 * len(images)
    directory = b""
    for size, image in zip(SIZES, images):
        # A width or height of 256 is written as 0; 1 plane, 32 bits a pixel.
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return struct.pack("<HHH", 0, 1, len(images)) + directory + b"".join(images)


def main():
    with open(os.path.join(HERE, NAME + ".svg"), "w", encoding="ascii") as out:
        out.write(svg(SHAPES))
    for size in SIZES:
        with open(os.path.join(HERE, f"{NAME}-{size}.png"), "wb") as out:
            out.write(png(SHAPES, size))
    for name, shapes in ICONS.items():
        with open(os.path.join(HERE, name + ".ico"), "wb") as out:
            out.write(ico(shapes))


if __name__ == "__main__":
    main()
