#!/usr/bin/env python3
"""Writes the program's PNG icons (a lens on a rounded square) in the sizes the desktop file and
the bundle use. Standard library only; run by hand when the design changes, the PNGs are committed.
    tools/gen_icons.py packaging/linux/icons
"""
import struct
import sys
import zlib
from pathlib import Path

BACKGROUND = (29, 53, 87)
LENS = (168, 218, 220)
HIGHLIGHT = (241, 250, 238)


def pixel(x, y, size):
    """RGBA of one pixel, with 4x4 supersampling for smooth edges."""
    acc = [0, 0, 0, 0]
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / size
            v = (y + (sy + 0.5) / 4) / size
            # Rounded square with corner radius 0.2.
            dx = max(abs(u - 0.5) - 0.3, 0)
            dy = max(abs(v - 0.5) - 0.3, 0)
            if dx * dx + dy * dy > 0.2 * 0.2:
                continue
            colour = BACKGROUND
            r2 = (u - 0.5) ** 2 + (v - 0.5) ** 2
            if r2 < 0.3 ** 2:
                colour = LENS
            if (u - 0.42) ** 2 + (v - 0.4) ** 2 < 0.08 ** 2:
                colour = HIGHLIGHT
            for i in range(3):
                acc[i] += colour[i]
            acc[3] += 255
    return [round(c / 16) for c in acc]


def png(size):
    rows = b"".join(
        b"\x00" + bytes(c for x in range(size) for c in pixel(x, y, size)) for y in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for size in (32, 128, 256):
        (out / f"{size}x{size}.png").write_bytes(png(size))


if __name__ == "__main__":
    main()
