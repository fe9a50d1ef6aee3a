#!/usr/bin/env python3
"""Measures the simulator's line-rate pacing: an ISP read of N bytes from the
boot loader, timed against its wire time (10 bits per byte).

  tools/devsim/line_rate_check.py build/bin/qorbin-devsim 115200 20000
  tools/devsim/line_rate_check.py build/bin/qorbin-devsim auto 8000   # port set to 38400

Prints the ratio measured / wire time (1.0 is a perfect UART).
"""
import os
import select
import subprocess
import sys
import termios
import time


def main(exe, rate, n):
    p = subprocess.Popen([exe, "--model", "1", "--no-link", "--boot-loader", "--line-rate", rate],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    pty = p.stdout.readline().split()[0].split("=", 1)[1]
    fd = os.open(pty, os.O_RDWR | os.O_NOCTTY)
    baud = 38400 if rate == "auto" else int(rate)
    if rate == "auto":
        a = termios.tcgetattr(fd)
        a[4] = a[5] = termios.B38400
        termios.tcsetattr(fd, termios.TCSANOW, a)

    def read_n(count, timeout=120):
        out = b""
        end = time.time() + timeout
        while len(out) < count and time.time() < end:
            if select.select([fd], [], [], 0.5)[0]:
                out += os.read(fd, count - len(out))
        return out

    def exchange(s, count):
        os.write(fd, s)
        return read_n(count)

    exchange(b"?", 14)
    exchange(b"Synchronized\r\n", 18)
    exchange(b"12000\r\n", 11)
    exchange(b"A 0\r\n", 8)  # echo off: only the loader talks
    start = time.time()
    cmd = b"R 1073741824 %d\r\n" % n
    os.write(fd, cmd)
    read_n(3)
    wire = len(cmd) + 3
    left = n
    while left > 0:
        block = min(900, left)
        expect = 0
        for i in range((block + 44) // 45):
            k = min(45, block - 45 * i)
            expect += 1 + 4 * ((k + 2) // 3) + 2
        read_n(expect)
        checksum = b""
        while not checksum.endswith(b"\r\n"):
            checksum += read_n(1)
        os.write(fd, b"OK\r\n")
        wire += expect + len(checksum) + 4
        left -= block
    elapsed = time.time() - start
    wire_time = wire * 10 / baud
    print("line-rate %s: %d bytes on the wire, %.3f s measured, %.3f s wire time, ratio %.3f"
          % (rate, wire, elapsed, wire_time, elapsed / wire_time))
    p.stdin.write("quit\n")
    p.stdin.flush()
    p.wait()


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
