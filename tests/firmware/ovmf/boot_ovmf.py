#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Boots an OVMF built with the driver (build_ovmf.py) and checks from the
firmware's own debug log what the dispatcher did with it.

QEMU (TCG) boots the firmware with a fresh variable store and no disk. Two
firmware-configuration items steer the test's settings publisher:
opt/hidprobe/publish (whether it installs the settings protocol) and
opt/hidprobe/driver (the driver's file GUID, for its report). The debug log
(port 0x402) then shows the protocol's installation, the dispatcher loading
the driver by its file GUID, where it loaded it and, for an error, the status
the driver returned; the publisher's report line at the end of DXE gives
HidDeviceFlag, how many other bytes of the settings block changed and whether
the driver stayed loaded (it does only when it returned success). The
publisher then powers the machine off: a boot that does not end within the
timeout has hung. The release writes nothing to the log; the debug flavour
(--debug-report ENTRIES, for a table of ENTRIES devices) writes its report
there while the dispatcher runs it, which must agree with what the log says.

  boot_ovmf.py --firmware-dir build/firmware-build/firmware/default \\
      --release DIR --name HidProbeDxe --machine q35 --settings present \\
      --status EFI_UNSUPPORTED --flag 0x00

Exit status: 0 when every check holds, 1 when one fails, 2 on a set-up error.
"""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

from build_ovmf import require_firmware
from patch_pcds import add_value_options
from release_folder import Release

# How the firmware's %r prints each status the driver may return.
STATUS_TEXT = {
    "EFI_SUCCESS": "Success",
    "EFI_UNSUPPORTED": "Unsupported",
    "EFI_NOT_FOUND": "Not Found",
    "EFI_DEVICE_ERROR": "Device Error",
    "EFI_TIMEOUT": "Time out",
}
REPORT = re.compile(r"HIDPROBE-PUBLISHER report (.*)")
DRIVER_REPORT = "HidProbeDxe: "
ENTRY_STATUS = re.compile(r"HidProbeDxe: entry (\d+): status (\w+)$")
CALIBRATION = re.compile(r"HidProbeDxe: calibration window (ran|ended by the stall bound): .* readings of port "
                         r"(0x[0-9A-F]+)")
REACHED = re.compile(r"HidProbeDxe: entry \d+: controller (\d) reached through ECAM (0x[0-9A-F]+)")
# Each I2C controller's place on bus 0 (device, function), controllers 0 to 7.
CONTROLLER_PLACES = [(21, 0), (21, 1), (21, 2), (21, 3), (25, 0), (25, 1), (16, 0), (16, 1)]
# How the calibration window ends on each machine with the PM timer port set
# for q35: q35's timer answers there; pc's (PIIX4's, at 0xB008 in OVMF) does
# not, the port reads all ones and the window ends by its stall bound.
CALIBRATION_ENDS = {"q35": "ran", "pc": "ended by the stall bound"}


def firmware_command(qemu, machine, firmware_dir, work, publish, driver_guid, memory="256"):
    """QEMU on `machine` (accelerator included) booting the built firmware with
    a fresh variable store in `work`, no disk and no serial port, and the
    publisher's two items. The debug console's port is 0x402; where it writes
    is the caller's -debugcon."""
    variables = work / "vars.fd"
    shutil.copyfile(firmware_dir / "OVMF_VARS.fd", variables)
    return [
        qemu, "-machine", machine, "-m", memory,
        "-nodefaults", "-nic", "none", "-display", "none", "-no-reboot",
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={firmware_dir / 'OVMF_CODE.fd'}",
        "-drive", f"if=pflash,format=raw,unit=1,file={variables}",
        "-global", "isa-debugcon.iobase=0x402", "-serial", "none",
        "-fw_cfg", "name=opt/hidprobe/publish,string=" + ("yes" if publish else "no"),
        "-fw_cfg", f"name=opt/hidprobe/driver,string={driver_guid}",
    ]


def boot(args, work):
    debug_log = work / "debug.log"
    command = firmware_command(args.qemu, args.machine + ",accel=tcg", args.firmware_dir, work,
                               args.settings == "present", args.release_data.file_guid)
    command += ["-debugcon", f"file:{debug_log}"]
    started = time.monotonic()
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=args.timeout)
        problem = None if result.returncode == 0 else f"QEMU exited with status {result.returncode}: {result.stderr}"
    except subprocess.TimeoutExpired:
        problem = f"the boot did not end within {args.timeout:g} s: the driver (or the firmware) hung"
    seconds = time.monotonic() - started
    text = debug_log.read_text(errors="replace") if debug_log.exists() else ""
    return problem, text.replace("\r", ""), seconds


def report_fields(lines):
    for line in lines:
        match = REPORT.search(line)
        if match:
            return dict(item.partition("=")[::2] for item in match.group(1).split())
    return None


def first_index(lines, predicate, start=0):
    return next((at for at in range(start, len(lines)) if predicate(lines[at])), None)


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, holds, fact, detail=""):
        print(f"  {'ok' if holds else 'FAILED':6} {fact}{'' if holds or not detail else ': ' + detail}")
        if not holds:
            self.failures.append(fact)


def driver_start(lines, loaded):
    """Where the dispatcher put the driver whose `Loading driver GUID` line is
    at `loaded`: the index of its `Loading driver at` line, the image's base
    and its entry point; or None."""
    place = first_index(lines, lambda line: line.startswith("Loading driver at "), loaded)
    match = re.match(r"Loading driver at 0x([0-9A-Fa-f]+) EntryPoint=0x([0-9A-Fa-f]+)", lines[place or 0])
    if place is None or match is None:
        return None
    return place, int(match.group(1), 16), int(match.group(2), 16)


def driver_status(lines, place, base):
    """The line that says the image at `base` failed, if one does, and the
    status as the firmware's %r prints it ("Success" when none does)."""
    failed = first_index(lines, lambda line: re.match(rf"Error: Image at 0*{base:X} start failed: ", line) is not None,
                         place)
    return failed, lines[failed].split("start failed: ", 1)[1].strip() if failed is not None else "Success"


def check_with_protocol(lines, report, release, args, checks):
    protocol = str(release.protocol_guid).upper()
    driver = str(release.file_guid).upper()
    installed = first_index(lines, lambda line: line.startswith(f"InstallProtocolInterface: {protocol} "))
    loads = [at for at, line in enumerate(lines) if line.strip() == f"Loading driver {driver}"]
    checks.expect(installed is not None, f"the settings protocol {protocol} was installed")
    checks.expect(len(loads) == 1, f"the dispatcher loaded driver {driver} once", f"{len(loads)} times")
    if installed is None or len(loads) != 1:
        return
    loaded = loads[0]
    print(f"    line {installed + 1}: {lines[installed]}")
    print(f"    line {loaded + 1}: {lines[loaded]}")
    checks.expect(installed < loaded, "the driver was loaded after the protocol's installation")
    start = driver_start(lines, loaded)
    if start is None:
        checks.expect(False, "the log gives where the driver was loaded")
        return
    place, base, entry = start
    print(f"    line {place + 1}: {lines[place]}")
    # The core first tries to place an image at its preferred base when that
    # lies at or above 1 MiB, and logs the failed allocation when it cannot.
    tried = [lines[at] for at in range(loaded, place) if lines[at].startswith("ConvertPages: failed to find range")]
    checks.expect(not tried, "the firmware placed the driver without trying its preferred base first",
                  tried[0] if tried else "")
    checks.expect(entry - base == release.entry_point_rva,
                  f"the image loaded is the release's (entry point at RVA {release.entry_point_rva:#x})",
                  f"entry point at RVA {entry - base:#x}")
    failed, status = driver_status(lines, place, base)
    if failed is not None:
        print(f"    line {failed + 1}: {lines[failed]}")
    checks.expect(status == STATUS_TEXT[args.status], f"the driver returned {args.status}",
                  f"the log says {status}")
    resident = "1" if args.status == "EFI_SUCCESS" else "0"
    checks.expect(report.get("resident") == resident,
                  f"resident={resident}: the firmware {'kept' if resident == '1' else 'unloaded'} the driver",
                  f"resident={report.get('resident')}")


def check_driver_report(lines, release, args, checks):
    """The debug flavour's lines: written while the dispatcher ran the driver,
    from its first line to its status, with a failing entry's status and a
    cleared flag for each device of the table (none answers on these
    machines). The release, and a driver never started, write none."""
    written = [at for at, line in enumerate(lines) if line.startswith(DRIVER_REPORT)]
    if args.debug_report is None or args.settings == "absent":
        checks.expect(not written, "the log holds no line of the driver's report",
                      lines[written[0]] if written else "")
        return
    report = [lines[at] for at in written]
    checks.expect(len(report) >= 3, f"the driver reported on the debug port: {len(report)} lines")
    if len(report) < 3:
        return
    for line in report:
        print(f"    {line}")
    driver = str(release.file_guid).upper()
    loaded = first_index(lines, lambda line: line.strip() == f"Loading driver {driver}")
    checks.expect(loaded is not None and written[0] > loaded,
                  "the report follows the dispatcher's loading of the driver")
    checks.expect(report[0] == "HidProbeDxe: DriverEntry: debug flavour", "the report begins at DriverEntry",
                  report[0])
    protocol = str(release.protocol_guid).upper()
    checks.expect(f"HidProbeDxe: settings lookup {protocol}: EFI_SUCCESS" in report,
                  "the report gives the settings lookup's EFI_SUCCESS")
    statuses = [match.groups() for match in map(ENTRY_STATUS.match, report) if match]
    checks.expect([int(entry) for entry, _ in statuses] == list(range(1, args.debug_report + 1)) and
                  all(status != "EFI_SUCCESS" for _, status in statuses),
                  f"the report gives a failing status for each of the table's {args.debug_report} entries",
                  str(statuses))
    cleared = sum(line.endswith(": HidDeviceFlag cleared") for line in report)
    checks.expect(cleared == args.debug_report, f"the report says HidDeviceFlag cleared {args.debug_report} times",
                  f"{cleared} times")
    checks.expect(report[-1] == f"HidProbeDxe: status {args.status}", f"the report ends with status {args.status}",
                  report[-1])
    calibration = next(filter(None, map(CALIBRATION.match, report)), None)
    ending = CALIBRATION_ENDS[args.machine]
    checks.expect(calibration is not None and calibration.groups() == (ending, f"0x{args.pm_timer_port:04X}"),
                  f"the calibration window read port {args.pm_timer_port:#x} and {ending}",
                  calibration.group(0) if calibration else "no calibration line")
    reached = [match.groups() for match in map(REACHED.match, report) if match]
    expected = [(controller, "0x%08X" % (args.ecam_base + (CONTROLLER_PLACES[int(controller)][0] << 15) +
                                         (CONTROLLER_PLACES[int(controller)][1] << 12)))
                for controller, _ in reached]
    checks.expect(len(reached) == args.debug_report and reached == expected,
                  f"each entry reached its controller through ECAM at {args.ecam_base:#x}", str(reached))


def check_without_protocol(lines, report, release, checks):
    driver = str(release.file_guid).upper()
    protocol = str(release.protocol_guid).upper()
    checks.expect(not any(line.startswith(f"InstallProtocolInterface: {protocol} ") for line in lines),
                  "nothing installed the settings protocol")
    checks.expect(not any(line.strip() == f"Loading driver {driver}" for line in lines),
                  "the dispatcher never loaded the driver")
    discovered = first_index(lines, lambda line: f"Driver {driver} was discovered but not loaded" in line)
    checks.expect(discovered is not None, "the log says the driver was discovered but not loaded")
    if discovered is not None:
        print(f"    line {discovered + 1}: {lines[discovered]}")
    checks.expect(report.get("resident") == "0", "no image of the driver is loaded")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--firmware-dir", required=True, type=pathlib.Path,
                        help="holds OVMF_CODE.fd and OVMF_VARS.fd")
    parser.add_argument("--release", required=True, type=pathlib.Path, help="the release folder built in")
    parser.add_argument("--name", required=True, help="the module's name")
    parser.add_argument("--machine", default="q35", choices=["q35", "pc"])
    parser.add_argument("--settings", default="present", choices=["present", "absent"],
                        help="whether the publisher installs the settings protocol")
    parser.add_argument("--status", default="EFI_UNSUPPORTED", choices=sorted(STATUS_TEXT),
                        help="the status the driver must return (with the protocol)")
    parser.add_argument("--flag", default="0x00", help="HidDeviceFlag expected at the end of DXE")
    parser.add_argument("--timeout", type=float, default=300.0,
                        help="seconds before a boot counts as hung (a safety net, not a measure)")
    parser.add_argument("--keep-log", type=pathlib.Path, help="where to keep the debug log")
    parser.add_argument("--debug-report", type=int, metavar="ENTRIES",
                        help="the module is the debug flavour, with a table of ENTRIES devices")
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    add_value_options(parser)
    args = parser.parse_args()

    name = f"{args.firmware_dir.name} {args.machine} settings-{args.settings}"
    try:
        release = Release(args.release, args.name)
        args.release_data = release
        require_firmware(args.firmware_dir)
        with tempfile.TemporaryDirectory(prefix="hidprobe-ovmf-") as work:
            problem, text, seconds = boot(args, pathlib.Path(work))
    except (OSError, ValueError) as error:
        print(f"{name}: could not set up the boot: {error}", file=sys.stderr)
        return 2
    if args.keep_log:
        args.keep_log.parent.mkdir(parents=True, exist_ok=True)
        args.keep_log.write_text(text)

    print(f"{name}: QEMU ran for {seconds:.1f} s of wall time; debug log of {text.count(chr(10))} lines"
          + (f" kept in {args.keep_log}" if args.keep_log else ""))
    lines = text.split("\n")
    checks = Checks()
    checks.expect(problem is None, "the boot ended by itself (the publisher powers off)", problem or "")
    report = report_fields(lines)
    checks.expect(report is not None, "the publisher reported at the end of DXE")
    if report is not None:
        print(f"    {REPORT.search(next(line for line in lines if REPORT.search(line))).group(0)}")
        present = args.settings == "present"
        checks.expect(report.get("publish") == ("1" if present else "0") and
                      report.get("installed") == ("1" if present else "0"),
                      f"the publisher {'installed' if present else 'held back'} the settings protocol",
                      f"publish={report.get('publish')} installed={report.get('installed')}")
        checks.expect(report.get("driver", "").upper() == str(release.file_guid).upper(),
                      "the publisher looked for the driver's file GUID", report.get("driver", ""))
        expected_flag = args.flag if present else "0x01"
        checks.expect(report.get("flag") == expected_flag.lower(), f"HidDeviceFlag is {expected_flag}",
                      f"flag={report.get('flag')}")
        checks.expect(report.get("block_changed") == "0", "no other byte of the settings block changed",
                      f"block_changed={report.get('block_changed')}")
        if present:
            check_with_protocol(lines, report, release, args, checks)
        else:
            check_without_protocol(lines, report, release, checks)
        check_driver_report(lines, release, args, checks)
    if checks.failures:
        print(f"{name}: FAILED\n--- end of the debug log ---\n" + "\n".join(lines[-60:]))
        return 1
    print(f"{name}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
