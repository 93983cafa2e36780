#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Decodes the bus waveform of a run with sigrok's I2C decoder and checks it.

hidprobe-sim runs an image on a preset platform and writes the bus of the
controller it probed as a VCD file; sigrok-cli, whose I2C decoder knows
nothing of the simulated controller, decodes it. The decoded transaction must
be exactly the one the preset implies, and the bus time and SCL frequency that
the tool reports must be the ones the decoder's own sample positions give.

Exit status: 0 when every check holds, 1 when one fails, 2 on a usage or set-up
error.
"""

import argparse
import collections
import os
import re
import subprocess
import sys

# The default board's HID device: its descriptor register holds a 30-byte
# HID descriptor (length 30, version 1.00, ...).
DESCRIPTOR = bytes.fromhex(
    "1e 00 00 01 52 01 02 00 03 00 20 00 04 00 00 00"
    " 05 00 06 00 5a 1e 31 0a 02 01 00 00 00 00")

# The annotation classes of the decoder's address/data row, and the bits.
CLASSES = "start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write:bit"


def expected(preset):
    """The decoder's address/data annotations, in order, for the preset's run."""
    if preset == "default":
        # Write the descriptor register's address (0x0001, low byte first),
        # turn round with a repeated START, read 30 bytes, NACK the last, STOP.
        lines = ["Start", "Write", "Address write: 10", "ACK",
                 "Data write: 01", "ACK", "Data write: 00", "ACK",
                 "Start repeat", "Read", "Address read: 10", "ACK"]
        for i, byte in enumerate(DESCRIPTOR):
            lines += ["Data read: %02X" % byte, "ACK" if i + 1 < len(DESCRIPTOR) else "NACK"]
        return lines + ["Stop"]
    if preset == "device-absent":
        # Nobody acknowledges the address: the controller aborts and sends STOP.
        return ["Start", "Write", "Address write: 10", "NACK", "Stop"]
    return None


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.stderr.write("%s exited with %d\n%s%s" % (command[0], done.returncode, done.stdout,
                                                    done.stderr))
        sys.exit(1)
    return done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="hidprobe-sim")
    parser.add_argument("--image", required=True,
                        help="an image with the default probe table, which the expectations assume")
    parser.add_argument("--sigrok", default="sigrok-cli")
    parser.add_argument("--preset", required=True)
    parser.add_argument("--work-dir", required=True)
    args = parser.parse_args()
    want = expected(args.preset)
    if want is None:
        sys.stderr.write("no expected transaction for preset %s\n" % args.preset)
        return 2
    os.makedirs(args.work_dir, exist_ok=True)
    vcd = os.path.join(args.work_dir, args.preset + ".vcd")
    if os.path.exists(vcd):
        os.remove(vcd)

    report = run([args.tool, "--image", args.image, "--preset", args.preset, "--vcd", vcd])
    failures = []

    def check(ok, what):
        print(("ok    " if ok else "FAIL  ") + what)
        if not ok:
            failures.append(what)

    check("on the emulated CPU" in report, "the tool ran the image")
    with open(vcd) as f:
        header = f.read(4096)
    # At 1 ns the decoder's sample numbers are nanoseconds.
    check("$timescale 1 ns $end" in header, "the waveform's timescale is 1 ns")

    decoded = run([args.sigrok, "-i", vcd, "-P", "i2c:scl=scl:sda=sda", "-A", "i2c=" + CLASSES,
                   "--protocol-decoder-samplenum"])
    annotations = []  # (first sample, last sample, text)
    for line in decoded.splitlines():
        m = re.match(r"^(\d+)-(\d+) i2c-1: (.*)$", line)
        if not m:
            check(False, "sigrok printed a line it should not: %r" % line)
            continue
        annotations.append((int(m.group(1)), int(m.group(2)), m.group(3)))
    bits = [a for a in annotations if a[2] in ("0", "1")]
    # The address/data row, in bus order; the bits are a row of their own.
    words = [a for a in annotations if a[2] not in ("0", "1")]
    seen = [a[2] for a in words]
    check(seen == want, "sigrok decodes: " + " | ".join(want))
    if seen != want:
        print("      sigrok decoded: " + " | ".join(seen))

    # The bus time: from the decoder's START to its STOP.
    starts = [a[0] for a in words if a[2] == "Start"]
    stops = [a[0] for a in words if a[2] == "Stop"]
    m = re.search(r"^waveform +bus \d+: ([0-9.]+) us from the first START to STOP", report, re.M)
    check(m is not None, "the tool reports the bus time from the first START to STOP")
    if m and starts and stops:
        decoded_us = "%.3f" % ((stops[-1] - starts[0]) / 1000.0)
        check(m.group(1) == decoded_us,
              "the reported bus time %s us is the decoder's START to STOP, %s us"
              % (m.group(1), decoded_us))

    # The SCL frequency: each bit spans one SCL period, rising edge to rising
    # edge; stretched periods are the exception.
    m = re.search(r"SCL ([0-9.]+) kHz", report)
    check(m is not None, "the tool reports the SCL frequency")
    if m and bits:
        period = collections.Counter(b[1] - b[0] for b in bits).most_common(1)[0][0]
        decoded_khz = "%.3f" % (1e6 / period)
        check(m.group(1) == decoded_khz,
              "the reported SCL frequency %s kHz is the decoder's bit rate, %s kHz"
              % (m.group(1), decoded_khz))

    print("%d checks failed" % len(failures) if failures else "every check holds")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
