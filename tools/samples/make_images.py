#!/usr/bin/env python3
"""Makes sample firmware images for the instrument's boards.

An image is an ARM vector table at address 0 (eight "ldr pc, [pc, #0x18]"
words whose sum is 0 thanks to the word at 0x14, as the LPC boot ROM checks),
eight handler addresses, a version stamp ("$VER: 3.70", the version the
image's name carries, when it carries one: the device simulator reports it
once the image runs), and deterministic code-like content, written as
Intel HEX (or raw binary). No binary blobs live in git; tests and the demo
make their images with this script.

  make_images.py --board digital --out ls_fwd_370.hex   # stamped "$VER: 3.70"
  make_images.py --board analog --size 20000 --out ls_fwa_250.hex
  make_images.py --all OUTDIR     # the standard set for tests and the demo
"""
import argparse
import os
import random
import re
import struct
import sys

BOARDS = {
    # name: (default size, flash bytes usable by the image)
    "digital": (96 * 1024, 504 * 1024),  # LPC2468
    "analog": (40 * 1024, 500 * 1024),   # LPC2138
}

LDR_PC = 0xE59FF018  # ldr pc, [pc, #0x18]


def version_from_name(path):
    """The version a firmware member's name carries ("ls_fwd_370.hex" -> "3.70"), or None."""
    m = re.match(r"^[a-z]+_(?:fw|fwd|fw1|fwa|fw2)_(\d+)", os.path.basename(path).lower())
    if not m:
        return None
    digits = m.group(1)
    return "%s.%s" % (digits[0], (digits[1:3] + "00")[:2])


def make_image(size, seed, valid_vectors=True, version=None):
    if size < 64:
        raise ValueError("an image holds at least its 64-byte vector area")
    rnd = random.Random(seed)
    words = [LDR_PC] * 8
    words[5] = 0
    if valid_vectors:
        words[5] = (-sum(words)) & 0xFFFFFFFF
    else:
        words[5] = 0x12345678
    handlers = [0x40 + 4 * i for i in range(8)]
    body = bytearray(struct.pack("<8I", *words) + struct.pack("<8I", *handlers))
    if version:
        body += b"$VER: " + version.encode("ascii") + b"\0"
        body += b"\0" * (-len(body) % 4)
    # Code-like filler: ARM condition "always" in the top nibble of every word.
    while len(body) < size:
        w = rnd.getrandbits(28) | 0xE0000000
        body += struct.pack("<I", w)
    return bytes(body[:size])


def vector_sum(image):
    return sum(struct.unpack("<8I", image[:32])) & 0xFFFFFFFF


def to_intel_hex(data, base=0, start=None):
    lines = []

    def rec(kind, addr, payload):
        raw = bytes([len(payload), (addr >> 8) & 0xFF, addr & 0xFF, kind]) + payload
        csum = (-sum(raw)) & 0xFF
        lines.append(":" + (raw + bytes([csum])).hex().upper())

    upper = None
    for off in range(0, len(data), 16):
        addr = base + off
        if addr >> 16 != upper:
            upper = addr >> 16
            rec(4, 0, struct.pack(">H", upper))
        rec(0, addr & 0xFFFF, data[off:off + 16])
    if start is not None:
        rec(5, 0, struct.pack(">I", start))
    rec(1, 0, b"")
    return "\n".join(lines) + "\n"


def write_image(path, image, binary=False):
    with open(path, "wb") as f:
        f.write(image if binary else to_intel_hex(image).encode("ascii"))


def standard_set(outdir):
    """Images used by tests and the demo."""
    os.makedirs(outdir, exist_ok=True)
    made = []
    for name, board, size, seed in [
        ("digital_small.hex", "digital", 6000, 1),   # sectors 1 and 0
        ("digital.hex", "digital", BOARDS["digital"][0], 2),
        ("analog.hex", "analog", BOARDS["analog"][0], 3),
    ]:
        path = os.path.join(outdir, name)
        write_image(path, make_image(size, seed))
        made.append(path)
    return made


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--board", choices=sorted(BOARDS), default="digital")
    ap.add_argument("--size", type=int, help="image bytes (default: by board)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--bad-vectors", action="store_true", help="leave the vector checksum wrong")
    ap.add_argument("--bin", action="store_true", help="raw binary instead of Intel HEX")
    ap.add_argument("--out", help="output file")
    ap.add_argument("--version", help='version stamp ("3.70"; default: the one the --out name carries, '
                                      '"-" for none)')
    ap.add_argument("--all", metavar="OUTDIR", help="write the standard set into OUTDIR")
    a = ap.parse_args(argv)
    if a.all:
        for p in standard_set(a.all):
            print(p)
        return 0
    if not a.out:
        ap.error("--out or --all is required")
    default_size, limit = BOARDS[a.board]
    size = a.size if a.size is not None else default_size
    if size < 64 or size > limit:
        ap.error("--size must be between 64 and %d for the %s board" % (limit, a.board))
    version = version_from_name(a.out) if a.version is None else (None if a.version == "-" else a.version)
    write_image(a.out, make_image(size, a.seed, not a.bad_vectors, version), a.bin)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
