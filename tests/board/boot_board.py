#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Boots the virtual board and shows, or checks, what the driver did there.

The board: QEMU's plain q35 (TCG), its RAM a shared memfd, with OVMF built
from Debian's source (build_ovmf.py: ECAM at 0xB0000000 and the PM timer at
port 0x608, as OVMF has them, the driver's platform values set there by the
platform description) holding the driver and the test's settings publisher; I2C
controller functions served by hidprobe-board-server through QEMU's PCI proxy
(x-pci-proxy-dev, a socket each): controller 1 at 00:15.1, and others where
the case needs them (--serve); and QEMU's pci-testdev at 00:15.0, since bus
enumerators look for function 0 before the others. The publisher writes back
the BAR0 and Command of the functions other than controller 1 (which the
driver maps itself), so that QEMU maps their windows as the platform left
them. The firmware's dispatcher starts the driver through its dependency
expression once the publisher has installed the settings protocol; at the
end of DXE the publisher reports HidDeviceFlag and powers the machine off,
QEMU closes the sockets and the server prints its summary.

  boot_board.py --qemu qemu-system-x86_64 --server build/hidprobe-board-server \\
      --compare build/hidprobe-board-compare \\
      --firmware-dir build/firmware-build/firmware/HidProbeDxe-one-entry \\
      --release build/dist/HidProbeDxe --name HidProbeDxe \\
      [--preset NAME] [--fault NAME] [--serve 19.0 ...] [--show]
      [--status EFI_SUCCESS --flag 0x01 [--bus-time-below US]]

Then hidprobe-board-compare runs the very image the firmware holds (taken
from its volume, with the linker map of the release folder) on the same case
in the image runner, and compares the driver's accesses in the server's log
with the image runner's (docs/test-worlds.md says what it leaves out).

--show prints the account for a person (make board); --status and --flag
make it a test, which also checks the server's account (the configuration of
every served function put back, the buses carrying what the image runner's
carry), the comparison, and for the debug flavour its report (364 ticks of
QEMU's PM timer, and the image runner's report but for what the board's
platform decides). Exit status: 0 when every check holds, 1 when one fails,
2 on a set-up error or a case the board does not carry.
"""

import argparse
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "firmware" / "ovmf"))
import firmware_volume  # noqa: E402
from build_ovmf import require_firmware  # noqa: E402
from boot_ovmf import (Checks, DRIVER_REPORT, STATUS_TEXT, check_with_protocol, driver_start,  # noqa: E402
                       driver_status, firmware_command, report_fields)
from patch_pcds import VALUES_LINE, add_value_options  # noqa: E402
from release_folder import Release  # noqa: E402

# Controller 1, which the driver maps itself, and the function 0 its slot
# needs.
CONTROLLER_PLACE = "15.1"
FUNCTION_ZERO = "pci-testdev,addr=15.0,multifunction=on"
# The proxy needs the guest's RAM in a file it can share.
MEMORY = "2G"
BUS_LINE = re.compile(r"^I2C bus (\d+) +[\d.]+ us from START to (?:STOP|its last byte): (.*)$")
BUS_TIME = re.compile(r"^I2C bus (\d+) +([\d.]+) us from START")
# The driver's calibration window: at least this many ticks of the PM timer.
# It ends at the first reading that finds them passed, and under TCG a reading
# of QEMU's timer takes 0.3 to 1 us, one to four ticks: the report says 364,
# or a tick or two more.
CALIBRATION_TICKS = 364
CALIBRATION_LINE = re.compile(r"calibration window ran: (\d+) PM timer ticks in (\d+) readings of port (0x[0-9A-F]+)$")


def timed_lines(stream, lines):
    """The debug console's lines with the host's time of their arrival."""
    for raw in iter(stream.readline, b""):
        lines.append((time.monotonic(), raw.decode(errors="replace").rstrip("\r\n")))


def decoded_by_publisher(places):
    """The served functions whose decoding the publisher writes back: all but
    controller 1."""
    return [place for place in places if place != CONTROLLER_PLACE]


def start_server(args, work):
    """Starts hidprobe-board-server on one socket pair for each served
    function; returns QEMU's ends by place, the server and its log."""
    pairs = {place: socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM) for place in args.serve}
    server_log = work / "server.log"
    served = [option for place, (_, server_end) in pairs.items()
              for option in ("--serve", f"{place}={server_end.fileno()}")]
    server = subprocess.Popen([args.server, *served, "--log", str(server_log), *image_options(args),
                               *case_options(args)],
                              pass_fds=[server_end.fileno() for _, server_end in pairs.values()],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for _, server_end in pairs.values():
        server_end.close()
    return {place: qemu_end for place, (qemu_end, _) in pairs.items()}, server, server_log


def proxy_devices(qemu_ends):
    """QEMU's options for a proxy device in each served function's place."""
    return [option for place, qemu_end in qemu_ends.items()
            for option in ("-device", f"x-pci-proxy-dev,id=i2c{place.replace('.', '-')},fd={qemu_end.fileno()},"
                                      f"bus=pcie.0,addr={place}")]


def server_summary(server):
    """The server's summary, once QEMU's exit has closed its sockets, which
    ends it."""
    try:
        summary, _ = server.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        server.kill()
        summary, _ = server.communicate()
    return summary


def boot(args, work):
    """Runs the server and QEMU; returns what each left behind."""
    qemu_ends, server, server_log = start_server(args, work)
    command = firmware_command(args.qemu, "q35,accel=tcg,memory-backend=mem", args.firmware_dir, work, True,
                               args.release_data.file_guid, memory=MEMORY)
    command += [
        "-object", f"memory-backend-memfd,id=mem,size={MEMORY},share=on",
        "-debugcon", "stdio",
        "-device", FUNCTION_ZERO,
    ]
    decoded = decoded_by_publisher(args.serve)
    if decoded:
        command += ["-fw_cfg", f"name=opt/hidprobe/decode,string={','.join(decoded)}"]
    command += proxy_devices(qemu_ends)
    lines = []
    started = time.monotonic()
    qemu = subprocess.Popen(command, pass_fds=[qemu_end.fileno() for qemu_end in qemu_ends.values()],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for qemu_end in qemu_ends.values():
        qemu_end.close()
    reader = threading.Thread(target=timed_lines, args=(qemu.stdout, lines))
    reader.start()
    problem = None
    try:
        qemu.wait(timeout=args.timeout)
        if qemu.returncode != 0:
            problem = f"QEMU exited with status {qemu.returncode}: {qemu.stderr.read().decode(errors='replace')}"
    except subprocess.TimeoutExpired:
        qemu.kill()
        qemu.wait()
        problem = f"the boot did not end within {args.timeout:g} s: the driver (or the firmware) hung"
    seconds = time.monotonic() - started
    reader.join()
    summary = server_summary(server)
    return problem, lines, seconds, server.returncode, summary, server_log


def case_options(args):
    clock = getattr(args, "i2c_clock", None)
    return (["--preset", args.preset] + (["--fault", args.fault] if args.fault else []) +
            (["--i2c-clock", str(clock)] if clock else []))


def image_options(args):
    """The image the board runs, whose platform values say where the board has
    ECAM: the server logs configuration accesses at its addresses."""
    return ["--image", str(args.image)]


def refusal(args):
    """Why the server refuses the case, or None when the board carries it."""
    served = [option for place in args.serve for option in ("--serve", place)]
    refused = subprocess.run([args.server, "--check", *served, *image_options(args), *case_options(args)],
                             capture_output=True, text=True)
    return refused.stderr.strip() if refused.returncode != 0 else None


def case_name(args):
    return f"preset {args.preset}" + (f", fault {args.fault}" if args.fault else "")


def image_in_firmware(args, work):
    """The driver's image as the firmware holds it (its table as the platform
    description set it), with the linker map of its build beside it."""
    flash = (args.firmware_dir / "OVMF_CODE.fd").read_bytes()
    files = firmware_volume.find_file(flash, args.release_data.file_guid)
    images = [image for file in files for image in file.sections_of(firmware_volume.SECTION_PE32)]
    if len(images) != 1:
        raise ValueError(f"{args.firmware_dir / 'OVMF_CODE.fd'} holds {len(images)} images of the driver, not one")
    image = work / f"{args.name}.efi"
    image.write_bytes(images[0])
    shutil.copyfile(args.release / f"{args.name}.map", work / f"{args.name}.map")
    return image


def compare(args, server_log):
    """hidprobe-board-compare's account and exit status."""
    served = [option for place in args.serve for option in ("--serve", place)]
    try:
        result = subprocess.run([args.compare, "--log", str(server_log), *image_options(args), *served,
                                 *case_options(args)],
                                capture_output=True, text=True, timeout=args.timeout)
    except subprocess.TimeoutExpired:
        return 1, f"hidprobe-board-compare did not end within {args.timeout:g} s"
    return result.returncode, result.stdout + result.stderr


def buses(text):
    """Each bus's time from START to STOP (or its last byte) and what it
    carried."""
    lines = text.splitlines()
    times = {int(match.group(1)): float(match.group(2)) for match in map(BUS_TIME.match, lines) if match}
    return {int(match.group(1)): (times[int(match.group(1))], match.group(2))
            for match in map(BUS_LINE.match, lines) if match}


def driver_run(texts, release):
    """Where the dispatcher loaded the driver, and what it returned; or None."""
    guid = str(release.file_guid).upper()
    loaded = next((at for at, line in enumerate(texts) if line.strip() == f"Loading driver {guid}"), None)
    start = driver_start(texts, loaded) if loaded is not None else None
    if start is None:
        return None
    place, base, _ = start
    failed, status = driver_status(texts, place, base)
    name = next((key for key, text in STATUS_TEXT.items() if text == status), status)
    return place, failed, name


def driver_time(lines, place, failed):
    """The real firmware's time for the driver as its lines reached the host:
    from the debug flavour's first report line to its last where it wrote
    them; otherwise from the firmware's last line before it started the driver
    to its first line after (the error line of a failing driver, or the next
    driver's loading)."""
    report = [at for at, (_, line) in enumerate(lines) if line.startswith(DRIVER_REPORT)]
    if report:
        return lines[report[-1]][0] - lines[report[0]][0], "from its first report line to its last"
    after = failed if failed is not None else next(
        (at for at in range(place + 1, len(lines)) if re.match(r"Loading driver [0-9A-F]{8}-", lines[at][1])), None)
    if after is None:
        return None
    return lines[after][0] - lines[after - 1][0], "from the firmware's last line before its start to its next"


def comparable_report(lines):
    """The debug flavour's report without what the board's platform decides
    and the image runner's does not: the calibration window's count against
    QEMU's PM timer; what the mirror area and the hub's Device ID show (QEMU
    has no mirrors, and its LPC bridge at 00:1f.0 is no hub the driver knows;
    either way the driver goes through ECAM, which the line keeps); and how
    many read commands a time-out found queued (how far the driver had queued
    ahead of the bus)."""
    kept = []
    for line in lines:
        if CALIBRATION_LINE.search(line):
            continue
        line = re.sub(r"(reached through ECAM 0x[0-9A-F]+): its mirror .*", r"\1", line)
        line = re.sub(r": \d+ of (\d+) commands queued", r": N of \1 commands queued", line)
        kept.append(line)
    return kept


def show(lines, report, release, seconds, summary, problem, comparison):
    texts = [line for _, line in lines]
    print(f"board: QEMU ran {seconds:.1f} s; the firmware's log has {len(texts)} lines")
    if problem:
        print(f"board: {problem}")
    run = driver_run(texts, release)
    if run is None:
        print("firmware       the dispatcher never started the driver")
    else:
        place, failed, status = run
        print(f"firmware       {texts[place].strip()}: the driver returned {status}")
        took = driver_time(lines, place, failed)
        if took:
            print(f"               the driver took {took[0] * 1000:.1f} ms of real time ({took[1]})")
    for line in texts:
        if line.startswith(DRIVER_REPORT):
            print(f"  {line}")
    if report:
        print(f"publisher      HidDeviceFlag {report.get('flag')} (it was 0x01), "
              f"{report.get('block_changed')} other bytes of the settings block changed")
    else:
        print("publisher      no report: the boot did not reach the end of DXE")
    show_server_and_comparison(summary, comparison)


def show_server_and_comparison(summary, comparison):
    """The server's summary, and the comparison's verdict without the lines
    the board's own output already gave; its details only when it failed."""
    print("server:")
    for line in summary.splitlines():
        print(f"  {line}")
    status, text = comparison
    print("against the image runner (hidprobe-board-compare):")
    for line in text.splitlines():
        if not line.startswith("report ") and not BUS_LINE.match(line) and not line.startswith("  "):
            print(f"  {line}")
        elif status != 0 and line.startswith("  "):
            print(f"  {line}")


def check_server(args, summary, server_status, checks, until="before the bus's enumeration"):
    checks.expect(server_status == 0, "the server ended cleanly when QEMU closed its sockets", f"status {server_status}")
    for place in args.serve:
        verdict = re.search(rf"^configuration  00:{re.escape(place.rjust(4, '0'))} (.*)$", summary, re.M)
        text = verdict.group(1) if verdict else "no verdict"
        checks.expect(text.startswith("put back as found") or text.startswith("never changed"),
                      f"the server found 00:{place.rjust(4, '0')}'s configuration as found {until}", text)


def check_values(args, comparison, checks):
    """The image the board ran holds the platform values expected
    (--ecam-base, --pm-timer-port), and the image runner built its board
    there."""
    values = VALUES_LINE.search(comparison[1])
    found = tuple(int(value, 16) for value in values.groups()) if values else None
    checks.expect(found == (args.ecam_base, args.pm_timer_port),
                  f"the image holds ECAM {args.ecam_base:#x} and PM timer port {args.pm_timer_port:#x}, and the "
                  "image runner's board is there", values.group(0) if values else "no values line")


def check_comparison(args, comparison, board_status, report, summary, checks):
    status, text = comparison
    checks.expect(status == 0, "the driver's accesses are the image runner's on the same case "
                  "(hidprobe-board-compare)", "\n" + text)
    ran = re.search(r"returned (\w+), HidDeviceFlag 0x[0-9a-f]{2} -> (0x[0-9a-f]{2})", text)
    checks.expect(ran is not None and ran.groups() == (board_status, report.get("flag")),
                  "the image runner's driver returned the same status and left the same flag",
                  f"board {board_status} {report.get('flag')}, image runner {ran.groups() if ran else 'nothing'}")
    board_buses, runner_buses = buses(summary), buses(text)
    checks.expect({bus: bytes for bus, (_, bytes) in board_buses.items()} ==
                  {bus: bytes for bus, (_, bytes) in runner_buses.items()},
                  "each I2C bus carried what the image runner's carries", f"board {board_buses}, "
                  f"image runner {runner_buses}")
    if args.bus_time_below is not None:
        times = {bus: time for bus, (time, _) in board_buses.items()}
        checks.expect(bool(times) and all(time < args.bus_time_below for time in times.values()),
                      f"each transfer held its bus less than {args.bus_time_below:g} us", str(times))


def check_debug_report(texts, comparison, status, checks, port):
    """The debug flavour's report: the calibration window against QEMU's PM
    timer at `port`, and the image runner's report but for what the board
    decides."""
    board = [line for line in texts if line.startswith(DRIVER_REPORT)]
    if not board:
        return
    calibration = next(filter(None, map(CALIBRATION_LINE.search, board)), None)
    checks.expect(calibration is not None and int(calibration.group(1)) >= CALIBRATION_TICKS and
                  int(calibration.group(3), 16) == port,
                  f"the calibration window ran its {CALIBRATION_TICKS} ticks of QEMU's PM timer at port {port:#x}",
                  calibration.group(0) if calibration else "no calibration line")
    checks.expect(board[-1] == f"{DRIVER_REPORT}status {status}", f"the report ends with status {status}", board[-1])
    runner = [line.removeprefix("report         ") for line in comparison[1].splitlines()
              if line.startswith("report         ")]
    ours, theirs = comparable_report(board), comparable_report(runner)
    first = next((at for at, pair in enumerate(zip(ours, theirs)) if pair[0] != pair[1]), min(len(ours), len(theirs)))
    checks.expect(ours == theirs, "the report is the image runner's but for the calibration count, the mirror "
                  "and hub, and the commands a time-out found queued",
                  f"from its line {first + 1}: board {ours[first:first + 2]}, image runner {theirs[first:first + 2]}")


def check(args, lines, report, release, server_status, summary, comparison, checks):
    texts = [line for _, line in lines]
    check_with_protocol(texts, report, release, args, checks)
    checks.expect(report.get("installed") == "1", "the publisher installed the settings protocol")
    checks.expect(report.get("flag") == args.flag.lower(), f"HidDeviceFlag is {args.flag}", f"flag={report.get('flag')}")
    checks.expect(report.get("block_changed") == "0", "no other byte of the settings block changed",
                  f"block_changed={report.get('block_changed')}")
    for place in decoded_by_publisher(args.serve):
        checks.expect(any(f"HIDPROBE-PUBLISHER wrote back 00:{place.rjust(4, '0')} " in line for line in texts),
                      f"the publisher wrote back 00:{place.rjust(4, '0')}'s decoding before the driver ran")
    check_server(args, summary, server_status, checks)
    run = driver_run(texts, release)
    check_comparison(args, comparison, run[2] if run else "no status", report, summary, checks)
    check_values(args, comparison, checks)
    check_debug_report(texts, comparison, args.status, checks, args.pm_timer_port)


def add_case_options(parser, statuses, logs, flag_when):
    """The case a board boots and what is checked of it, for this board and
    the one on Debian's own firmware: `statuses` the names --status takes,
    `logs` what --keep-dir keeps, `flag_when` when --flag is read."""
    parser.add_argument("--preset", default="default")
    parser.add_argument("--fault", default="")
    parser.add_argument("--serve", action="append", default=[CONTROLLER_PLACE], metavar="DEV.FN",
                        help="another controller function to serve (controller 1 at 15.1 always is)")
    parser.add_argument("--timeout", type=float, default=120.0,
                        help="seconds before a boot counts as hung (a safety net, not a measure)")
    parser.add_argument("--keep-dir", type=pathlib.Path, help=f"where to keep {logs}")
    parser.add_argument("--show", action="store_true", help="print what happened for a person")
    parser.add_argument("--status", choices=sorted(statuses), help="check: the status the driver must return")
    parser.add_argument("--flag", default="0x01", help=f"check: HidDeviceFlag expected {flag_when}")
    parser.add_argument("--bus-time-below", type=float, metavar="US",
                        help="check: each transfer's bus time, START to STOP, in microseconds")
    add_value_options(parser)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--server", required=True, help="hidprobe-board-server")
    parser.add_argument("--compare", required=True, help="hidprobe-board-compare")
    parser.add_argument("--firmware-dir", required=True, type=pathlib.Path, help="holds OVMF_CODE.fd, OVMF_VARS.fd")
    parser.add_argument("--release", required=True, type=pathlib.Path, help="the release folder built in")
    parser.add_argument("--name", required=True, help="the module's name")
    add_case_options(parser, STATUS_TEXT, "the firmware's and the server's logs", "at the end of DXE")
    args = parser.parse_args()
    args.serve = list(dict.fromkeys(args.serve))

    try:
        release = Release(args.release, args.name)
        args.release_data = release
        require_firmware(args.firmware_dir)
        with tempfile.TemporaryDirectory(prefix="hidprobe-board-") as scratch:
            work = args.keep_dir or pathlib.Path(scratch)
            work.mkdir(parents=True, exist_ok=True)
            args.image = image_in_firmware(args, work)
            refused = refusal(args)
            if refused:
                print(refused, file=sys.stderr)
                return 2
            problem, lines, seconds, server_status, summary, server_log = boot(args, work)
            (work / "debug.log").write_text("".join(f"{line}\n" for _, line in lines))
            report = report_fields([line for _, line in lines]) or {}
            comparison = compare(args, server_log)
            (work / "compare.log").write_text(comparison[1])
            if args.show:
                show(lines, report, release, seconds, summary, problem, comparison)
                if args.keep_dir:
                    print(f"logs           {work / 'debug.log'} (the firmware's), {server_log} (every access "
                          f"served), {work / 'compare.log'} (the comparison)")
            if not args.status:
                return 0 if problem is None else 1
            print(f"board: {case_name(args)}: QEMU ran {seconds:.1f} s")
            checks = Checks()
            checks.expect(problem is None, "the boot ended by itself (the publisher powers off)", problem or "")
            check(args, lines, report, release, server_status, summary, comparison, checks)
    except (OSError, ValueError) as error:
        print(f"board: could not set up the boot: {error}", file=sys.stderr)
        return 2
    if checks.failures:
        if not args.show:
            print("--- the server's summary ---\n" + summary + "--- end of the firmware's log ---\n" +
                  "\n".join(line for _, line in lines[-40:]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
