#!/usr/bin/env python3
"""Makes sample firmware packages, one per device model, for tests and the demo.

A package is a .zip whose top-level members are named after the model and
their kind (each board image stamped "$VER: x.yy" with the version its name
carries, which the device simulator reports once it runs): the storage format (fmt), the primary and secondary board images
(fwd/fwa, fw1/fw2 for the Vorsil), user interface archives with and without a
language code (gui), an archive whose files are sent one by one (fwx, with
data members "dt" per language) - the members a real package has.

  make_packages.py OUTDIR                 # one package per model + single files,
                                          # and ls_fw_older_290.zip (older firmware)
  make_packages.py --big OUT.zip --size-mb 50 --members 40   # for benchmarks
  make_packages.py --full OUT.zip [--digital-kb N]  # a Lab Standard 2x20 package for a whole upload

The standard set's storage format members are archives (.zip), sent to the
running device; the images after them go through the boards' boot loaders.
Its firmware is newer than the simulator's (3.60/2.48) except in
ls_fw_older_290.zip. --full makes a package whose images come before every
file for the device: a storage format image (ls_fmt_100.hex),
new digital and analog firmware (ls_fwd_370.hex, ls_fwa_250.hex), then the
files for the device (a user interface it unpacks, an archive of plain
files sent one by one).

The board images come from make_images.py beside this script when it is
there, else from a small built-in generator of the same layout.
"""
import argparse
import io
import os
import random
import struct
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
try:
    import make_images  # the board image generator
except ImportError:  # pragma: no cover - only before it is merged
    make_images = None

LDR_PC = 0xE59FF018


def image_hex(size, seed, name=None):
    """Intel HEX text of a board image of size bytes, stamped with the version name carries."""
    if make_images is not None:
        version = make_images.version_from_name(name) if name else None
        return make_images.to_intel_hex(make_images.make_image(size, seed, version=version)).encode("ascii")
    rnd = random.Random(seed)
    words = [LDR_PC] * 8
    words[5] = 0
    words[5] = (-sum(words)) & 0xFFFFFFFF
    body = bytearray(struct.pack("<8I", *words) + struct.pack("<8I", *[0x40 + 4 * i for i in range(8)]))
    while len(body) < size:
        body += struct.pack("<I", rnd.getrandbits(28) | 0xE0000000)
    data = bytes(body[:size])
    lines = []

    def rec(kind, addr, payload):
        raw = bytes([len(payload), (addr >> 8) & 0xFF, addr & 0xFF, kind]) + payload
        lines.append(":" + (raw + bytes([(-sum(raw)) & 0xFF])).hex().upper())

    upper = None
    for off in range(0, len(data), 16):
        if off >> 16 != upper:
            upper = off >> 16
            rec(4, 0, struct.pack(">H", upper))
        rec(0, off & 0xFFFF, data[off:off + 16])
    rec(1, 0, b"")
    return ("\n".join(lines) + "\n").encode("ascii")


def data_hex(text, seed):
    """A small data image (language texts) as Intel HEX at address 0."""
    rnd = random.Random(seed)
    payload = (text.encode("ascii") + bytes(rnd.getrandbits(8) for _ in range(512)))
    lines = []
    for off in range(0, len(payload), 16):
        chunk = payload[off:off + 16]
        raw = bytes([len(chunk), (off >> 8) & 0xFF, off & 0xFF, 0]) + chunk
        lines.append(":" + (raw + bytes([(-sum(raw)) & 0xFF])).hex().upper())
    lines.append(":00000001FF")
    return ("\n".join(lines) + "\n").encode("ascii")


def zip_bytes(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0)), data,
                       compress_type=zipfile.ZIP_DEFLATED)
    return buf.getvalue()


def gui_archive(prefix, language, seed):
    rnd = random.Random(seed)
    return zip_bytes([
        ("gui/main.bmp", bytes(rnd.getrandbits(8) for _ in range(3000))),
        ("gui/strings_%s.txt" % (language or "eng"), ("language=%s\n" % (language or "eng")).encode() * 40),
        ("gui/version.txt", b"5.09.04\n"),
    ])


def fwx_archive(prefix, seed):
    return zip_bytes([
        ("%s_fw_1.hex" % prefix, data_hex("firmware data", seed)),
        ("%s_dt_5_09_en.hex" % prefix, data_hex("english", seed + 1)),
        ("%s_dt_5_09_es.hex" % prefix, data_hex("espanol", seed + 2)),
        ("%s_dt_5_09_sk.hex" % prefix, data_hex("slovensky", seed + 3)),
    ])


def fmt_archive(seed):
    return zip_bytes([("format.cfg", b"format=all\n"), ("labels.txt", b"storage\n" * 20)])


# model index, package name, member prefix, primary/secondary kinds, ui languages
MODELS = [
    (0, "fsu_fw_510.zip", "fsu", ("fwd", "fwa"), ["", "ger"]),
    (1, "ls2x3_fw_510.zip", "ls", ("fwd", "fwa"), ["", "slk"]),
    (2, "ls_fw_510.zip", "ls", ("fwd", "fwa"), ["", "slk", "pol"]),
    (3, "gs2x20_fw_510.zip", "gs", ("fwd", "fwa"), ["", "cze"]),
    (4, "vorsil_fw_510.zip", "vorsil", ("fw1", "fw2"), ["", "rus"]),
]


# The firmware versions of the standard set: newer than what the simulator's
# devices run as they start (3.60 and 2.48), so that a first upload goes
# without the downgrade question. OLDER is below them, for that question.
NEWER = ("370", "250")
OLDER = ("290", "248")


def model_package(model, prefix, kinds, languages, digital_size, analog_size, versions=NEWER):
    seed = 100 * (model + 1)
    members = [
        ("%s_fmt.zip" % prefix, fmt_archive(seed)),
    ]
    for kind, version, size, s in ((kinds[0], versions[0], digital_size, seed + 1),
                                   (kinds[1], versions[1], analog_size, seed + 2)):
        name = "%s_%s_%s.hex" % (prefix, kind, version)
        members.append((name, image_hex(size, s, name)))
    for i, lang in enumerate(languages):
        members.append(("%s_gui_50904%s.zip" % (prefix, lang), gui_archive(prefix, lang, seed + 10 + i)))
    if prefix in ("ls", "gs"):
        members.append(("%s_fwx_509.zip" % prefix, fwx_archive(prefix, seed + 20)))
    return zip_bytes(members)


OLDER_PACKAGE = "ls_fw_older_290.zip"


def standard_set(outdir, digital_size=24 * 1024, analog_size=12 * 1024):
    os.makedirs(outdir, exist_ok=True)
    made = []
    for model, name, prefix, kinds, languages in MODELS:
        path = os.path.join(outdir, name)
        with open(path, "wb") as f:
            f.write(model_package(model, prefix, kinds, languages, digital_size, analog_size))
        made.append(path)
    # The Lab Standard 2x20 package again with firmware older than the
    # simulator's: a downgrade, which the window asks about and -fw refuses
    # without --force.
    path = os.path.join(outdir, OLDER_PACKAGE)
    with open(path, "wb") as f:
        f.write(model_package(2, "ls", ("fwd", "fwa"), ["", "slk", "pol"], digital_size, analog_size, OLDER))
    made.append(path)
    singles = [
        ("ls_fwd_%s.hex" % NEWER[0], image_hex(digital_size, 7, "ls_fwd_%s.hex" % NEWER[0])),
        ("ls_fwa_%s.hex" % NEWER[1], image_hex(analog_size, 8, "ls_fwa_%s.hex" % NEWER[1])),
        ("ls_gui_50904slk.zip", gui_archive("ls", "slk", 9)),
        ("ls_fwx_509.zip", fwx_archive("ls", 10)),
    ]
    for name, data in singles:
        path = os.path.join(outdir, name)
        with open(path, "wb") as f:
            f.write(data)
        made.append(path)
    return made


def big_package(path, size_mb, members):
    """About size_mb MB of incompressible members, as a package of one model."""
    total = size_mb * 1024 * 1024
    each = total // members
    rnd = random.Random(5)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(members):
            if i == 0:
                name, data = "ls_fwd_290.hex", image_hex(480 * 1024, 1, "ls_fwd_290.hex")
            elif i == 1:
                name, data = "ls_fwa_248.hex", image_hex(200 * 1024, 2, "ls_fwa_248.hex")
            else:
                name = "ls_gui_%05d%s.zip" % (50900 + i, ["", "slk", "pol", "ger"][i % 4])
                data = rnd.randbytes(each)
            z.writestr(zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0)), data,
                       compress_type=zipfile.ZIP_DEFLATED)
    return path


def full_package(path, digital_size=96 * 1024, analog_size=40 * 1024):
    """A Lab Standard 2x20 package whose members take every route of an upload."""
    members = [
        ("ls_fmt_100.hex", image_hex(8 * 1024, 301)),
        ("ls_fwd_370.hex", image_hex(digital_size, 302, "ls_fwd_370.hex")),
        ("ls_fwa_250.hex", image_hex(analog_size, 303, "ls_fwa_250.hex")),
        ("ls_gui_50904slk.zip", gui_archive("ls", "slk", 304)),
        ("ls_fwx_509.zip", fwx_archive("ls", 305)),
    ]
    with open(path, "wb") as f:
        f.write(zip_bytes(members))
    return path


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("outdir", nargs="?", help="write the standard set into this folder")
    ap.add_argument("--big", metavar="ZIP", help="write one large package")
    ap.add_argument("--size-mb", type=int, default=50)
    ap.add_argument("--members", type=int, default=40)
    ap.add_argument("--full", metavar="ZIP", help="write one package with every kind of member")
    ap.add_argument("--digital-kb", type=int, default=96, help="digital image size of --full (KiB, at most 504)")
    a = ap.parse_args(argv)
    if a.full:
        if not 1 <= a.digital_kb <= 504:
            ap.error("--digital-kb must be between 1 and 504")
        print(full_package(a.full, a.digital_kb * 1024))
        return 0
    if a.big:
        if a.members < 3 or a.size_mb < 1:
            ap.error("--members must be at least 3 and --size-mb at least 1")
        print(big_package(a.big, a.size_mb, a.members))
        return 0
    if not a.outdir:
        ap.error("OUTDIR or --big is required")
    for p in standard_set(a.outdir):
        print(p)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
