#!/usr/bin/env python3
"""Makes packages a careless or hostile sender could hand the tool, for tests
and for measuring what a load costs.

  make_hostile.py OUTDIR                  # small versions, for the tests
  make_hostile.py OUTDIR --big-mb 1024    # the sizes that once hurt

Each file is named after what it tries:

  folder_hex.zip       a folder "ls_fwd_1.hex/" before the file "ls_fwd_1.hex"
  big_hex.zip          one .hex member of --big-mb MiB (the same records over
                       and over, so the package stays small)
  overlap.zip          --entries members that all share one compressed stream
                       of --big-mb MiB (a zip bomb made of overlapping entries)
  quoted_overlap.zip   stored members each of which holds the next one's local
                       header inside its own data
  lying_size.zip       a member that declares 10 bytes and inflates to
                       --big-mb MiB
  huge_declared.zip    two members that declare 1.5 GiB each (they hold a few
                       bytes)
  control_names.zip    member names with a newline, a tab and a control
                       character
"""
import argparse
import os
import struct
import sys
import zipfile
import zlib


def hex_records(size):
    """Intel HEX text of about size bytes: one 16-byte record at address 0,
    repeated, then the end record. Its image is 16 bytes whatever size is."""
    raw = bytes([16, 0, 0, 0]) + bytes(range(16))
    line = (":" + (raw + bytes([(-sum(raw)) & 0xFF])).hex().upper() + "\r\n").encode()
    count = max(1, size // len(line))
    return line, count


def write_big_hex_zip(path, size):
    line, count = hex_records(size)
    block = line * 4096
    info = zipfile.ZipInfo("ls_fwd_1.hex", date_time=(2026, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(path, "w") as z:
        with z.open(info, "w", force_zip64=size > 0x7FFFFFFF) as f:
            left = count
            while left >= 4096:
                f.write(block)
                left -= 4096
            f.write(line * left)
            f.write(b":00000001FF\r\n")


def local_header(name, method, crc, csize, usize):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x21, crc, csize, usize,
                       len(name), 0) + name


def central_header(name, method, crc, csize, usize, offset):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, method, 0, 0x21, crc, csize,
                       usize, len(name), 0, 0, 0, 0, 0, offset) + name


def end_record(count, size, offset):
    return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, size, offset, 0)


def deflate(data_iter):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    out = bytearray()
    crc = 0
    size = 0
    for chunk in data_iter:
        crc = zlib.crc32(chunk, crc)
        size += len(chunk)
        out += c.compress(chunk)
    out += c.flush()
    return bytes(out), crc, size


def zeros(size):
    block = bytes(1 << 20)
    while size > 0:
        yield block[:min(size, len(block))]
        size -= len(block)


def write_overlap_zip(path, size, entries):
    """All central entries point at one local header and its stream."""
    data, crc, usize = deflate(zeros(size))
    name0 = b"ls_fmt_0.zip"
    body = local_header(name0, 8, crc, len(data), usize) + data
    central = b""
    for i in range(entries):
        central += central_header(b"ls_fmt_%d.zip" % i, 8, crc, len(data), usize, 0)
    with open(path, "wb") as f:
        f.write(body + central + end_record(entries, len(central), len(body)))


def write_quoted_overlap_zip(path, entries):
    """Stored members; member i's data is member i+1's header and data."""
    names = [b"ls_fmt_%d.zip" % i for i in range(entries)]
    tail = b"payload " * 64
    headers = []
    for name in reversed(names):
        crc = zlib.crc32(tail)
        headers.append((name, crc, len(tail)))
        tail = local_header(name, 0, crc, len(tail), len(tail)) + tail
    headers.reverse()
    body = tail
    central = b""
    offset = 0
    for name, crc, size in headers:
        central += central_header(name, 0, crc, size, size, offset)
        offset += 30 + len(name)
    with open(path, "wb") as f:
        f.write(body + central + end_record(entries, len(central), len(body)))


def write_lying_zip(path, size, declared):
    data, crc, _ = deflate(zeros(size))
    name = b"ls_fmt.zip"
    body = local_header(name, 8, crc, len(data), declared) + data
    central = central_header(name, 8, crc, len(data), declared, 0)
    with open(path, "wb") as f:
        f.write(body + central + end_record(1, len(central), len(body)))


def write_huge_declared_zip(path):
    body = b""
    central = b""
    for name in (b"ls_fmt.zip", b"ls_gui_1.zip"):
        data, crc, _ = deflate([b"x" * 8])
        central += central_header(name, 8, crc, len(data), 0x60000000, len(body))
        body += local_header(name, 8, crc, len(data), 0x60000000) + data
    with open(path, "wb") as f:
        f.write(body + central + end_record(2, len(central), len(body)))


def write_folder_hex_zip(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("ls_fwd_1.hex/", b"")
        z.writestr("ls_fwd_1.hex", b":0400000001020304F2\r\n:00000001FF\r\n")


def write_control_names_zip(path):
    with zipfile.ZipFile(path, "w") as z:
        for name in ("ls_fmt.zip\n1\t1\tfake row\tx.zip", "tab\there.bin", "bell\x07.bin"):
            z.writestr(name, b"x")


def make_all(outdir, big_mb, entries):
    os.makedirs(outdir, exist_ok=True)
    big = big_mb << 20
    made = {
        "folder_hex.zip": lambda p: write_folder_hex_zip(p),
        "big_hex.zip": lambda p: write_big_hex_zip(p, big),
        "overlap.zip": lambda p: write_overlap_zip(p, big, entries),
        "quoted_overlap.zip": lambda p: write_quoted_overlap_zip(p, 5),
        "lying_size.zip": lambda p: write_lying_zip(p, big, 10),
        "huge_declared.zip": lambda p: write_huge_declared_zip(p),
        "control_names.zip": lambda p: write_control_names_zip(p),
    }
    for name, make in made.items():
        path = os.path.join(outdir, name)
        make(path)
        print(path)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("outdir")
    ap.add_argument("--big-mb", type=int, default=4, help="size of the big members in MiB (default 4)")
    ap.add_argument("--entries", type=int, default=20, help="members of overlap.zip (default 20)")
    a = ap.parse_args(argv)
    if a.big_mb < 1 or a.entries < 2:
        ap.error("--big-mb must be at least 1 and --entries at least 2")
    make_all(a.outdir, a.big_mb, a.entries)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
