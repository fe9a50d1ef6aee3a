#!/usr/bin/env python3
"""Packs the application icon's PNG sizes into one Windows .ico file.

    make-icon.py ICON_DIR OUT.ico

ICON_DIR is what packaging/icons/RenderIcons.cpp draws (hicolor/NxN/apps/
qorbin-usb.png). Each size is stored as PNG inside the .ico, which Windows
reads since Vista; packaging/windows/qorbin-usb.ico was made this way.
"""
import struct
import sys
from pathlib import Path

SIZES = (16, 24, 32, 48, 64, 128, 256)


def main() -> int:
    src, out = Path(sys.argv[1]), Path(sys.argv[2])
    images = [(n, (src / f"hicolor/{n}x{n}/apps/qorbin-usb.png").read_bytes()) for n in SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for n, png in images:
        side = 0 if n >= 256 else n  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    out.write_bytes(header + entries + data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
