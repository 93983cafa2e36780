#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Decodes the bus waveform of a run with sigrok's I2C decoder and checks it.

hidprobe-sim runs an image on a preset platform and writes the bus of the
controller it probed as a VCD file; sigrok-cli, whose I2C decoder knows
nothing of the simulated controller, decodes it. The decoded transaction must
be exactly the one the preset implies, and the bus time and SCL frequency that
the tool reports must be the ones the decoder's own sample positions give.

With --i2c-clock the board's controllers run on that clock. With --pcd-tool
and --scl-hz the release folder's tool computes the counts for that clock and
rate, and they are patched into the image as a firmware build patches them:
the decoded SCL must then run at the rate asked, within what whole clocks
allow, and never past fast mode's 400 kHz. With --expect-khz the decoded SCL
must run at that rate, past 400 kHz, and the report must say so.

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


# The I2C-bus specification's fast mode: SCL at most 400 kHz.
FAST_MODE_PERIOD_PS = 2500000
# The controller model rounds each high and low time up to its picosecond.
MODEL_ROUNDING_PS = 2


def pcd_options(cmake, tool, clock_hz, scl_hz):
    """hidprobe-sim's --pcd options for the lines the release folder's tool
    writes for the clock and rate."""
    options = []
    for line in run([cmake, "-DI2C_CLOCK_HZ=%d" % clock_hz, "-DSCL_HZ=%d" % scl_hz, "-P", tool]).split():
        name, value = line.split("|")
        options += ["--pcd", name + "=" + value]
    return options


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="hidprobe-sim")
    parser.add_argument("--image", required=True,
                        help="an image with the default probe table, which the expectations assume")
    parser.add_argument("--sigrok", default="sigrok-cli")
    parser.add_argument("--preset", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--i2c-clock", type=int, help="the board's I2C controller clock in Hz")
    parser.add_argument("--pcd-tool", help="the release folder's PlatformPcd.cmake, for the counts")
    parser.add_argument("--cmake", default="cmake", help="cmake, which runs --pcd-tool")
    parser.add_argument("--scl-hz", type=int, help="the SCL rate --pcd-tool is asked for")
    parser.add_argument("--expect-khz", help="the SCL rate past fast mode the image's counts give")
    parser.add_argument("--name", help="the run's name, for its files (default: the preset's)")
    args = parser.parse_args()
    if (args.pcd_tool is None) != (args.scl_hz is None) or (args.pcd_tool or args.expect_khz) and not args.i2c_clock:
        sys.stderr.write("--pcd-tool and --scl-hz go together, and with --expect-khz need --i2c-clock\n")
        return 2
    want = expected(args.preset)
    if want is None:
        sys.stderr.write("no expected transaction for preset %s\n" % args.preset)
        return 2
    os.makedirs(args.work_dir, exist_ok=True)
    vcd = os.path.join(args.work_dir, (args.name or args.preset) + ".vcd")
    if os.path.exists(vcd):
        os.remove(vcd)
    board = []
    if args.i2c_clock:
        board += ["--i2c-clock", str(args.i2c_clock)]
    if args.pcd_tool:
        board += pcd_options(args.cmake, args.pcd_tool, args.i2c_clock, args.scl_hz)

    report = run([args.tool, "--image", args.image, "--preset", args.preset, "--vcd", vcd] + board)
    failures = []

    def check(ok, what):
        print(("ok    " if ok else "FAIL  ") + what)
        if not ok:
            failures.append(what)

    check("on the emulated CPU" in report, "the tool ran the image")
    with open(vcd) as f:
        header = f.read(4096)
    # The decoder's sample numbers count the timescale's units: 1 ns where
    # every change falls on a whole nanosecond, as on the default 100 MHz
    # controller clock, finer where a clock's period does not.
    m = re.search(r"\$timescale (1|10|100) (ns|ps) \$end", header)
    check(m is not None, "the waveform has a timescale")
    unit_ps = int(m.group(1)) * (1000 if m.group(2) == "ns" else 1) if m else 1000
    if not args.i2c_clock:
        check(unit_ps == 1000, "the waveform's timescale is 1 ns")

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
        decoded_us = "%.3f" % ((stops[-1] - starts[0]) * unit_ps / 1e6)
        check(m.group(1) == decoded_us,
              "the reported bus time %s us is the decoder's START to STOP, %s us"
              % (m.group(1), decoded_us))

    # The SCL frequency: each bit spans one SCL period, rising edge to rising
    # edge; stretched periods are the exception.
    m = re.search(r"SCL ([0-9.]+) kHz", report)
    check(m is not None, "the tool reports the SCL frequency")
    if m and bits:
        period_ps = collections.Counter(b[1] - b[0] for b in bits).most_common(1)[0][0] * unit_ps
        decoded_khz = "%.3f" % (1e9 / period_ps)
        check(m.group(1) == decoded_khz,
              "the reported SCL frequency %s kHz is the decoder's bit rate, %s kHz"
              % (m.group(1), decoded_khz))
        if args.scl_hz:
            # The counts are whole clocks: the tool takes the fewest that are
            # not faster than asked, so the period is the one asked for or
            # longer by less than one controller clock (plus the model's
            # rounding up of the high and low times to its picosecond). At
            # 100 to 216 MHz that is less than 0.4 % of 400 kHz.
            wanted_ps = 1e12 / args.scl_hz
            clock_ps = 1e12 / args.i2c_clock
            check(wanted_ps <= period_ps < wanted_ps + clock_ps + MODEL_ROUNDING_PS,
                  "the decoded SCL period %d ps is the %.0f ps of %d Hz or less than one %.0f ps clock longer"
                  % (period_ps, wanted_ps, args.scl_hz, clock_ps))
            check(period_ps >= FAST_MODE_PERIOD_PS, "the decoded SCL, %s kHz, is not past fast mode's 400 kHz"
                  % decoded_khz)
            check("past fast mode" not in report, "the report finds the bus within fast mode")
        if args.expect_khz:
            check(decoded_khz == args.expect_khz and period_ps < FAST_MODE_PERIOD_PS,
                  "the decoded SCL runs at %s kHz, past fast mode's 400 kHz: %s kHz" % (args.expect_khz, decoded_khz))
            check(re.search(r"SCL %s kHz \(high [^)]*\): past fast mode's 400 kHz" % re.escape(args.expect_khz),
                            report) is not None,
                  "the report says SCL %s kHz is past fast mode's 400 kHz" % args.expect_khz)

    print("%d checks failed" % len(failures) if failures else "every check holds")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
