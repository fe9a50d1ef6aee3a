#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/seed-*.

  /usr/bin/python3 tests/fuzz/make_seeds.py

Seeds are small, well-formed examples (and a few known-hostile ones) that
give the fuzzers a start deep in each format. Inputs of fixed findings are
added beside them by hand, named after what they found; this script never
touches those.
"""
import io
import os
import stat
import struct
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "..", "tools", "samples")


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def hex_image(size, base=0):
    lines = []
    if base:
        raw = bytes([2, 0, 0, 4]) + struct.pack(">H", base >> 16)
        lines.append(":" + (raw + bytes([(-sum(raw)) & 0xFF])).hex().upper())
    for addr in range(0, size, 16):
        payload = bytes((addr + i) & 0xFF for i in range(min(16, size - addr)))
        raw = bytes([len(payload)]) + struct.pack(">H", addr & 0xFFFF) + b"\0" + payload
        lines.append(":" + (raw + bytes([(-sum(raw)) & 0xFF])).hex().upper())
    lines.append(":00000001FF")
    return ("\r\n".join(lines) + "\r\n").encode()


def zip_of(members, compression=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as z:
        for name, data, *mode in members:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = compression
            if mode:
                info.create_system = 3
                info.external_attr = mode[0] << 16
            z.writestr(info, data)
    return out.getvalue()


def packages():
    inner = zip_of([("ls_gui_en.txt", b"user interface")])
    write("package", "model.zip", zip_of([
        ("ls_fmt.zip", inner),
        ("ls_fwd_290.hex", hex_image(64)),
        ("ls_fwa_248.hex", hex_image(32)),
        ("ls_gui_50904slk.zip", inner),
    ]))
    write("package", "stored-folders.zip", zip_of([
        ("sub/", b""),
        ("sub/ls_fwd_290.hex", hex_image(16)),
        ("vorsil_fw1_100.hex", hex_image(16, 0x10000)),
    ], zipfile.ZIP_STORED))
    write("package", "empty.zip", zip_of([]))
    write("package", "climbing.zip", zip_of([("ok.hex", hex_image(16)), ("../../escaped.hex", b"x")]))
    write("package", "absolute.zip", zip_of([("/tmp/absolute.hex", b"x")]))
    write("package", "backslash.zip", zip_of([("a\\..\\..\\b.hex", b"x"), ("c:\\d.hex", b"y")]))
    write("package", "link.zip", zip_of([("link.hex", b"/etc/passwd", stat.S_IFLNK | 0o777)]))
    write("package", "incompatible.zip", zip_of([("ls_fwd_290.hex", hex_image(16)), ("readme.txt", b"r")]))
    write("package", "broken-hex.zip", zip_of([("ls_fwd_290.hex", b":10000000zz\r\n")]))
    # The small hostile packages of the samples tool.
    sys.path.insert(0, SAMPLES)
    tmp = os.path.join(HERE, "corpus", ".hostile")
    os.makedirs(tmp, exist_ok=True)
    os.system("/usr/bin/python3 %s %s >/dev/null" % (os.path.join(SAMPLES, "make_hostile.py"), tmp))
    for name in sorted(os.listdir(tmp)):
        path = os.path.join(tmp, name)
        if os.path.getsize(path) <= 8192:
            with open(path, "rb") as f:
                write("package", "hostile-" + name, f.read())
        os.remove(path)
    os.rmdir(tmp)


def settings():
    typical = (
        "[PORT]\nBaudRate=57600\nDatabits=4\nParity=0\nStopBit=0\nPort=3\nLastUsedPort=1\n"
        "MaxPortNumb=32\nAutoDetect=1\n\n[DEVICE]\nDeviceType=Lab Standard 2x30\n\n"
        "[DELAYS]\nDelayAfterDigital=8000\nDelayAfterAnalog=8000\nDelayAfterXML=50\n\n"
        "[UPLOAD]\nPrimaryFwAsFirst=0\n\n[COMNEW]\nDevice3=1\nBaudRate3=115200\nDatabits3=4\n"
        "Parity3=0\nStopBit3=0\nBaudRate256=9600\n")
    write("settings", "typical.ini", typical.encode())
    write("settings", "crlf.ini", typical.replace("\n", "\r\n").encode())
    write("settings", "odd.ini", (
        "; kept\n[ port ]\n  baudrate = $1C200 \nPort=0x10\nDeviceType=\"quoted\"\n[DEVICE]\n"
        "DeviceType = 'Vorsil 5280'\n[COMNEW]\nBaudRate7=\nBaudRate8=abc\nDevice8=-1\n[PORT]\n"
        "Port=5\n[broken\nno equals here\n=empty key\n\xe9t\xe9=latin1\n").encode("latin-1"))


def chunks(*parts):
    """A script for FuzzInput: each part is one chunk (length byte first)."""
    out = b""
    for p in parts:
        while p:
            piece, p = p[:32], p[32:]
            out += bytes([len(piece) - 1]) + piece
    return out


def ymodem():
    C, ACK, NAK, CAN = b"C", b"\x06", b"\x15", b"\x18"
    # choice: max errors 2, one file (size index 4: 3000 bytes).
    one = 2 | (0 << 2) | (4 << 4)
    blocks = [ACK] * 3
    write("ymodem", "one-file.bin", bytes([one]) + chunks(C, ACK, C, *blocks, NAK, ACK, C, ACK))
    # Two files, an empty one first (size index 0) and a short one (1).
    two = 1 | (1 << 2) | (0 << 4) | (1 << 5)
    write("ymodem", "two-files.bin", bytes([two]) + chunks(C, ACK, C, NAK, ACK, C, ACK, C, ACK, NAK, ACK,
                                                          C + ACK, C, ACK))
    write("ymodem", "errors.bin", bytes([0]) + chunks(C, NAK, NAK, NAK))
    write("ymodem", "cancel.bin", bytes([one]) + chunks(C, ACK, C, CAN, CAN))
    write("ymodem", "noise.bin", bytes([one]) + chunks(b"CCCC", ACK + ACK, b"\x00\xff", C, CAN, ACK))


def identification():
    def lines(*texts):
        return chunks(*[t.encode() + b"\r\n" for t in texts])
    write("identification", "lab-standard.bin", bytes([0]) + lines("LS 7330 V1", "2.60", "2.48", "5.09.04 SLK",
                                                                   "LS00012345"))
    write("identification", "old-lab-standard.bin", bytes([0]) + lines("LS 7130", "2.59", "LS1"))
    write("identification", "field-service.bin", bytes([4]) + lines("FSU 7100", "1.10", "Error", "Error", "F1"))
    write("identification", "dox.bin", bytes([8]) + lines("DOX LS 7330", "3.60", "x", "Error", "S"))
    write("identification", "boot-loader.bin", bytes([0x20]) + lines("*IDN?", "RESEND", "VORSIL 5280", "1.41", "2"))
    write("identification", "restart.bin", bytes([1]) + lines("GS 7220", "4.0", "G7", "GS 7220", "4.1", "G8"))
    write("identification", "split.bin", bytes([0]) + chunks(b"LS 73", b"30\r", b"\n2.", b"61\r\n\r\n", b"1.2\r\n"))
    write("identification", "unpack.bin", bytes([2]) + lines("1", "15", "x", "unz"))
    write("identification", "delete.bin", bytes([3]) + lines("del", "n", "del"))
    write("identification", "cancelled.bin", bytes([0x42]) + lines("3", "unz"))


def boot_loader():
    def uu(data):
        def c(v):
            return "`" if v == 0 else chr(v + 32)
        s = c(len(data))
        for i in range(0, len(data), 3):
            g = int.from_bytes((data[i:i + 3] + b"\0\0")[:3], "big")
            s += c((g >> 18) & 63) + c((g >> 12) & 63) + c((g >> 6) & 63) + c(g & 63)
        return s
    block = bytes(range(45))
    session = ("?Synchronized\r\n12000\r\nA 0\r\nU 23130\r\nJ\r\nK\r\nN\r\nP 0 1\r\nE 0 1\r\nI 0 1\r\n"
               "W 1073742336 45\r\n" + uu(block) + "\r\n" + str(sum(block)) + "\r\n"
               "P 0 0\r\nC 0 1073742336 256\r\nM 0 1073742336 4\r\nR 0 4\r\nOK\r\nG 0 A\r\n")
    write("boot_loader", "session.bin", b"\x00" + session.encode())
    write("boot_loader", "lpc2138.bin", b"\x01" + session.replace("12000", "14746").encode())
    write("boot_loader", "resend.bin", b"\x02" + session.encode())
    write("boot_loader", "foreign.bin", b"\x20*IDN?\r\nSYST:VERS?\r\n?")
    write("boot_loader", "baud.bin", b"\x00?Synchronized\r\n12000\r\nB 115200 1\r\nB 1 3\r\nQ\r\n")


if __name__ == "__main__":
    packages()
    settings()
    ymodem()
    identification()
    boot_loader()
