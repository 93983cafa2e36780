#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Boots the driver image in real UEFI firmware and checks what it did.

QEMU (TCG) boots OVMF with a fresh variable store from a FAT volume that holds
the launcher as the removable-media loader, the driver image beside it and a
file naming the scenario. The launcher loads and starts the driver, prints one
result line on the serial console and powers the machine off. A boot that does
not power off within the timeout has hung and fails.

QEMU's debug console (port 0x402) goes to a file: the release writes nothing
there, and the debug flavour (--debug-report) its whole report, which must be
the one these machines call for.

Exit status: 0 when every check holds, 1 when one fails, 2 on a usage or set-up
error.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

EFI_NOT_FOUND = 0x800000000000000E
EFI_UNSUPPORTED = 0x8000000000000003

RESULT_MARK = "HIDPROBE-E2E "
ESCAPE_SEQUENCE = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]")

DEFAULT_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
DEFAULT_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"


def checks_for(scenario):
    """(field, expected, what it means) for each fact the line must show."""
    common = [
        ("low_page", "0x0000000000000000",
         "the launcher owns the page at physical 0 for the low-memory check"),
        ("low_memory", "intact",
         "no write reached the page at physical 0, where a register window formed from a zero"
         " BAR0 lies (its reset-control register at 0x204)"),
        ("block_changed", "0", "no byte of the settings block but HidDeviceFlag changed"),
        ("if_at_start", "1", "interrupts were enabled when the driver was started"),
        ("settings_lookups", "1", "the driver looked up the settings protocol once"),
        ("if_at_lookup", "1", "interrupts were enabled again when the driver called LocateProtocol"),
        # What these machines answer where the driver looks: the premises of
        # the run. If QEMU or OVMF change them, the run no longer proves what
        # it is meant to prove.
        ("seen_vid", "0x0000",
         "an unassigned Vendor ID at the driver's ECAM address reads 0 on this machine"),
        ("seen_bar0", "0x00000000:0x00000000", "the BAR0 halves there read 0"),
        ("seen_mirror_did", "0x0000",
         "nothing answers at controller 1's mirror, so the driver reaches it through ECAM"),
        ("seen_pm_tmr", "0xFFFFFFFF", "the PM timer port 0x1808 reads all ones"),
    ]
    if scenario == "settings-present":
        return [
            ("status", "0x%016X" % EFI_UNSUPPORTED,
             "no controller answers, so the walk fails with EFI_UNSUPPORTED"),
            ("flag", "0x00", "HidDeviceFlag is cleared"),
        ] + common
    return [
        ("status", "0x%016X" % EFI_NOT_FOUND, "without the settings protocol the image returns EFI_NOT_FOUND"),
        ("flag", "0x01", "HidDeviceFlag is untouched"),
    ] + common


REPORT_MARK = "HidProbeDxe: "
ENTRY_MARK = REPORT_MARK + "entry "
# What the debug flavour reports on these machines, q35 and pc alike: no I2C
# controller, so nothing answers where the driver looks. They are three
# faults of the simulated platform's matrix on a board with no device: the PM
# timer port reads all ones (pm-timer-absent: the window ends on its stall
# bound), controller 1's Vendor ID and BAR0 read 0 (bar0-zero: no register
# window), and without the settings protocol, locate-fails. The entry lines are
# the default table's; expected_report() puts those of the table built in.
REPORT_FOUND_AND_PREPARED = [
    "HidProbeDxe: DriverEntry: debug flavour",
    "HidProbeDxe: calibration window ended by the stall bound: 0 PM timer ticks in 65 readings of port "
    "0x1808, the same value 65 times in a row",
]
REPORTS = {
    "settings-present": REPORT_FOUND_AND_PREPARED + [
        "HidProbeDxe: settings lookup C77AE556-40A3-41C0-ACE6-71438C60F871: EFI_SUCCESS",
        "HidProbeDxe: controller 1 found: PMCSR 0x00 (D0), Command 0x0000, BAR0 0x00000000, upper 0x00000000",
        "HidProbeDxe: controller 1 prepared: PMCSR 0x00 (D0), Command 0x0002, BAR0 0xFE600000, upper 0x00000000 "
        "(values written, not read back)",
        "HidProbeDxe: entry 1: controller 1, target 0x10, descriptor register 0x0001",
        "HidProbeDxe: entry 1: controller 1 reached through ECAM 0xC00A9000: its mirror 0xFE023000 shows Device ID "
        "0x0000, not 0xA0E9 (hub not recognised)",
        "HidProbeDxe: entry 1: Vendor ID 0x0000",
        "HidProbeDxe: entry 1: BAR0 0x00000000, upper 0x00000000: no register window: base 0",
        "HidProbeDxe: entry 1: status EFI_UNSUPPORTED",
        "HidProbeDxe: entry 1: HidDeviceFlag cleared",
        "HidProbeDxe: controller 1 restored: BAR0 0x00000000, upper 0x00000000, PMCSR 0x00 (D0), Command 0x0000",
        "HidProbeDxe: status EFI_UNSUPPORTED",
    ],
    "settings-absent": REPORT_FOUND_AND_PREPARED + [
        "HidProbeDxe: settings lookup C77AE556-40A3-41C0-ACE6-71438C60F871: EFI_NOT_FOUND",
        "HidProbeDxe: status EFI_NOT_FOUND",
    ],
}


# Each I2C controller's place on bus 0 (device, function) and the Device ID
# the driver expects at its mirror under a hub it does not recognise.
CONTROLLERS = [(21, 0, 0xA0E8), (21, 1, 0xA0E9), (21, 2, 0xA0EA), (21, 3, 0xA0EB),
               (25, 0, 0xA0C5), (25, 1, 0xA0C6), (16, 0, 0xA0D8), (16, 1, 0xA0D9)]
ECAM_BASE = 0xC0000000
MIRROR_BASE, MIRROR_STRIDE = 0xFE021000, 0x2000
DEFAULT_TABLE = [(1, 0x10, 0x0001)]
PROBE_ENTRY_SIZE = 34
TABLE_END = 0xFF


def entry_lines(number, controller, target, register):
    """What the debug flavour reports of a probe entry on these machines, where
    nothing answers: the controller reached through ECAM, its Vendor ID and
    BAR0 read 0, the entry fails and clears the flag."""
    device, function, expected_id = CONTROLLERS[controller]
    ecam = ECAM_BASE + (device << 15) + (function << 12)
    mirror = MIRROR_BASE + controller * MIRROR_STRIDE
    return [ENTRY_MARK + "%d: %s" % (number, line) for line in (
        "controller %d, target 0x%02X, descriptor register 0x%04X" % (controller, target, register),
        "controller %d reached through ECAM 0x%08X: its mirror 0x%08X shows Device ID 0x0000, not 0x%04X "
        "(hub not recognised)" % (controller, ecam, mirror, expected_id),
        "Vendor ID 0x0000",
        "BAR0 0x00000000, upper 0x00000000: no register window: base 0",
        "status EFI_UNSUPPORTED",
        "HidDeviceFlag cleared")]


def expected_report(scenario, table):
    """REPORTS[scenario] with its entries' lines, the default table's, in place
    for the entries of `table`."""
    lines = REPORTS[scenario]
    entries = [at for at, line in enumerate(lines) if line.startswith(ENTRY_MARK)]
    if not entries:
        return lines
    walk = [line for number, entry in enumerate(table, 1) for line in entry_lines(number, *entry)]
    return lines[:entries[0]] + walk + lines[entries[-1] + 1:]


def table_of(inf):
    """The probe table a module description gives as built: (controller,
    target, register) for each slot before the first terminator."""
    match = re.search(r"PcdProbeTable\|\{([^}]*)\}\|", open(inf).read())
    if match is None:
        raise ValueError(inf + " gives no probe table")
    data = bytes(int(item, 0) for item in match.group(1).split(","))
    table = []
    for at in range(0, len(data) - PROBE_ENTRY_SIZE + 1, PROBE_ENTRY_SIZE):
        if data[at] == TABLE_END:
            break
        table.append((data[at], data[at + 1], data[at + 2] | data[at + 3] << 8))
    return table


def report_lines(debugcon):
    """The driver's lines among whatever else the debug console received."""
    return [line for line in debugcon.replace("\r", "").split("\n") if line.startswith(REPORT_MARK)]


def clean(text):
    """Serial console text without the terminal's escape sequences."""
    text = ESCAPE_SEQUENCE.sub("", text)
    return text.replace("\r\n", "\n").replace("\r", "\n")


def run(command, **kwargs):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kwargs)


def make_volume(path, launcher, driver, scenario, work, options=()):
    """A FAT volume without a partition table, which UEFI mounts as a whole.
    `options`: the launcher's words after the scenario (LaunchOptions.h)."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    with open(path, "wb") as image:
        image.truncate(4 * 1024 * 1024)
    scenario_file = os.path.join(work, "SCENARIO.TXT")
    with open(scenario_file, "w") as out:
        out.write(" ".join([scenario, *options]) + "\n")
    run(["mformat", "-i", path, "-v", "HIDPROBE", "::"], env=env)
    run(["mmd", "-i", path, "::/EFI", "::/EFI/BOOT"], env=env)
    run(["mcopy", "-i", path, launcher, "::/EFI/BOOT/BOOTX64.EFI"], env=env)
    run(["mcopy", "-i", path, driver, "::/EFI/BOOT/HidProbeDxe.efi"], env=env)
    run(["mcopy", "-i", path, scenario_file, "::/EFI/BOOT/SCENARIO.TXT"], env=env)


def boot(args, work):
    volume = os.path.join(work, "volume.img")
    make_volume(volume, args.launcher, args.driver, args.scenario, work)
    variables = os.path.join(work, "vars.fd")
    shutil.copyfile(args.vars, variables)
    command = [
        args.qemu, "-machine", args.machine + ",accel=tcg", "-m", "256",
        "-nodefaults", "-nic", "none", "-nographic", "-no-reboot",
        "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + args.code,
        "-drive", "if=pflash,format=raw,unit=1,file=" + variables,
        # IDE on pc, the built-in AHCI controller on q35: no PCI device is
        # added, so nothing new is mapped into the 32-bit PCI window.
        "-drive", "if=ide,format=raw,file=" + volume,
        "-serial", "stdio",
        # The debug flavour reports on QEMU's debug console.
        "-debugcon", "file:" + os.path.join(work, "debugcon.log"), "-global", "isa-debugcon.iobase=0x402",
    ]
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    serial = bytearray()
    shown = [0]

    def show_complete_lines():
        text = serial.decode("latin-1")
        end = text.rfind("\n") + 1
        if end > shown[0]:
            sys.stdout.write(clean(text[shown[0]:end]))
            sys.stdout.flush()
            shown[0] = end

    def read_serial():
        while True:
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                return
            serial.extend(chunk)
            if args.show:
                show_complete_lines()

    reader = threading.Thread(target=read_serial, daemon=True)
    reader.start()
    hung = False
    try:
        process.wait(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        hung = True
        process.kill()
        process.wait()
    reader.join(timeout=5)
    seconds = time.monotonic() - started
    stderr = process.stderr.read().decode("latin-1")
    text = serial.decode("latin-1")
    if args.show:
        sys.stdout.write(clean(text[shown[0]:]) + "\n")
    debugcon = os.path.join(work, "debugcon.log")
    report = open(debugcon, encoding="latin-1").read() if os.path.exists(debugcon) else ""
    return hung, process.returncode, text, stderr, seconds, report


def parse_result(text):
    for line in clean(text).split("\n"):
        at = line.find(RESULT_MARK)
        if at >= 0:
            fields = {}
            for item in line[at:].split()[1:]:
                name, _, value = item.partition("=")
                fields[name] = value
            return line[at:].strip(), fields
    return None, None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--driver", required=True, help="the driver image (HidProbeDxe.efi)")
    parser.add_argument("--launcher", required=True, help="the launcher application (ProbeLauncher.efi)")
    parser.add_argument("--machine", default="q35", choices=["q35", "pc"])
    parser.add_argument("--scenario", default="settings-present",
                        choices=["settings-present", "settings-absent"])
    parser.add_argument("--timeout", type=float, default=120.0,
                        help="seconds before a boot counts as hung (a safety net, not a measure)")
    parser.add_argument("--show", action="store_true", help="print the serial console as it comes")
    parser.add_argument("--debug-report", action="store_true",
                        help="the driver is the debug flavour: its report on the debug console must be "
                             "the one these machines call for")
    parser.add_argument("--inf", help="the driver's module description, whose probe table the debug report "
                                      "must walk (default: the default table, 1:0x10:0x0001)")
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--code", default=DEFAULT_CODE, help="the firmware's code volume")
    parser.add_argument("--vars", default=DEFAULT_VARS, help="the firmware's variable store template")
    args = parser.parse_args()

    for path in (args.driver, args.launcher, args.code, args.vars) + ((args.inf,) if args.inf else ()):
        if not os.path.isfile(path):
            print("missing: " + path, file=sys.stderr)
            return 2
    name = "%s %s" % (args.machine, args.scenario)
    with tempfile.TemporaryDirectory(prefix="hidprobe-firmware-") as work:
        try:
            hung, returncode, serial, stderr, seconds, debugcon = boot(args, work)
        except (OSError, subprocess.CalledProcessError) as error:
            detail = getattr(error, "stderr", b"") or b""
            print("%s: could not set up the boot: %s %s" % (name, error, detail.decode()), file=sys.stderr)
            return 2

    line, fields = parse_result(serial)
    failures = []
    if hung:
        failures.append("the boot did not finish within %g s: the driver (or the firmware) hung"
                        % args.timeout)
    elif returncode != 0:
        failures.append("QEMU exited with status %d" % returncode)
    if line is None:
        failures.append("no result line on the serial console")
    elif "error" in fields:
        failures.append("the launcher failed before the driver ran: step %s, status %s"
                        % (fields["error"], fields.get("status")))
    elif fields.get("scenario") != args.scenario:
        failures.append("the launcher ran scenario %r" % fields.get("scenario"))

    # With --show the line has just been printed with the console.
    print("%s: %s" % (name, "result" if args.show and line else line or "(no result line)"))
    if line is not None and "error" not in fields:
        for field, expected, meaning in checks_for(args.scenario):
            value = fields.get(field)
            verdict = "ok" if value == expected else "FAILED"
            if value != expected:
                failures.append("%s=%s, expected %s" % (field, value, expected))
            print("  %-6s %-40s %s" % (verdict, "%s=%s" % (field, value), meaning))
    lines = report_lines(debugcon)
    if args.debug_report:
        expected = expected_report(args.scenario, table_of(args.inf) if args.inf else DEFAULT_TABLE)
        print("  %-6s the driver's report on the debug console (port 0x402), %d lines"
              % ("ok" if lines == expected else "FAILED", len(lines)))
        for at in range(max(len(lines), len(expected))):
            got = lines[at] if at < len(lines) else "(nothing)"
            want = expected[at] if at < len(expected) else "(nothing)"
            print("           " + got + ("" if got == want else "\n    expected " + want))
        if lines != expected:
            failures.append("the driver's report on the debug console is not the one expected")
    else:
        print("  %-6s the debug console holds no line of the driver's (the release writes nothing)"
              % ("ok" if not lines else "FAILED"))
        if lines:
            failures.append("the debug console holds lines of the driver's: %s" % lines[0])
    print("%s: QEMU ran for %.1f s of wall time; StartImage took %s TSC ticks"
          % (name, seconds, fields.get("tsc", "?") if fields else "?"))
    if fields and fields.get("tsc_to_lookup", "none") != "none" and fields.get("tsc_per_ms", "0") != "0":
        ticks, per_ms = int(fields["tsc_to_lookup"]), int(fields["tsc_per_ms"])
        print("%s: from StartImage to the driver's LocateProtocol: %d TSC ticks, %.1f us at %d ticks a"
              " millisecond of the firmware's Stall (a measure of the emulator, not of hardware)"
              % (name, ticks, ticks * 1000.0 / per_ms, per_ms))
    if failures:
        for failure in failures:
            print("%s: FAILED: %s" % (name, failure))
        if not args.show:
            print("--- serial console ---\n" + clean(serial)[-4000:])
        if stderr.strip():
            print("--- QEMU ---\n" + stderr[-2000:])
        return 1
    print("%s: passed" % name)
    return 0

if __name__ == "__main__":
    sys.exit(main())
