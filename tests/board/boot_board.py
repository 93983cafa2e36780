#!/usr/bin/python3
"""Boots the virtual board and shows, or checks, what the driver did there.

The board: QEMU's plain q35 (TCG), its RAM a shared memfd, with OVMF built
for the board (build_ovmf.py: PCI Express window at 0xC0000000, PM timer at
port 0x1808) holding the driver and the test's settings publisher; I2C
controller 1 at 00:15.1 served by hidprobe-board-server through QEMU's PCI
proxy (x-pci-proxy-dev, one socket); and QEMU's pci-testdev at 00:15.0,
since bus enumerators look for function 0 before the others. The firmware's
dispatcher starts the driver through its dependency expression once the
publisher has installed the settings protocol; at the end of DXE the
publisher reports HidDeviceFlag and powers the machine off, QEMU closes the
socket and the server prints its summary.

  boot_board.py --qemu qemu-system-x86_64 --server build/hidprobe-board-server \\
      --firmware-dir build/firmware-build/firmware/HidProbeDxe-default \\
      --release build/firmware-build/release/HidProbeDxe/HidProbeDxe --name HidProbeDxe \\
      [--preset NAME] [--fault NAME] [--show]
      [--status EFI_SUCCESS --flag 0x01 --sim build/hidprobe-sim --sim-image IMAGE]

--show prints the account for a person (make board); --status and --flag
make it a test, which also checks the server's account: the configuration put
back, and the bus carrying what the simulator's bus carries for the same case
(--sim, running --sim-image: an image with the table the firmware probes
with). Exit status: 0 when every check holds, 1 when one fails, 2 on a
set-up error or a case the board does not carry.
"""

import argparse
import os
import pathlib
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "firmware" / "ovmf"))
from boot_ovmf import (Checks, DRIVER_REPORT, STATUS_TEXT, check_with_protocol, driver_start,  # noqa: E402
                       driver_status, firmware_command, report_fields)
from release_folder import Release  # noqa: E402

# Controller 1, and the function 0 its slot needs.
CONTROLLER_PLACE = "15.1"
FUNCTION_ZERO = "pci-testdev,addr=15.0,multifunction=on"
# The proxy needs the guest's RAM in a file it can share.
MEMORY = "2G"
BUS_LINE = re.compile(r"^I2C bus (\d+) +[\d.]+ us from START to (?:STOP|its last byte): (.*)$")
RESET_CONTROL = 0xFE600000 + 0x204


def timed_lines(stream, lines):
    """The debug console's lines with the host's time of their arrival."""
    for raw in iter(stream.readline, b""):
        lines.append((time.monotonic(), raw.decode(errors="replace").rstrip("\r\n")))


def boot(args, work):
    """Runs the server and QEMU; returns what each left behind."""
    qemu_end, server_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    server_log = work / "server.log"
    served = f"{CONTROLLER_PLACE}={server_end.fileno()}"
    server = subprocess.Popen([args.server, "--serve", served, "--log", str(server_log), *case_options(args)],
                              pass_fds=[server_end.fileno()], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    server_end.close()
    command = firmware_command(args.qemu, "q35,accel=tcg,memory-backend=mem", args.firmware_dir, work, True,
                               args.release_data.file_guid, memory=MEMORY)
    command += [
        "-object", f"memory-backend-memfd,id=mem,size={MEMORY},share=on",
        "-debugcon", "stdio",
        "-device", FUNCTION_ZERO,
        "-device", f"x-pci-proxy-dev,id=i2c1,fd={qemu_end.fileno()},bus=pcie.0,addr={CONTROLLER_PLACE}",
    ]
    lines = []
    started = time.monotonic()
    qemu = subprocess.Popen(command, pass_fds=[qemu_end.fileno()], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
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
    # QEMU's exit closed the socket, which ends the server.
    try:
        summary, _ = server.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        server.kill()
        summary, _ = server.communicate()
    return problem, lines, seconds, server.returncode, summary, server_log


def case_options(args):
    return ["--preset", args.preset] + (["--fault", args.fault] if args.fault else [])


def simulated_bus(args):
    """The bytes on controller 1's bus in the simulator for the same case."""
    command = [args.sim, "--preset", args.preset] + (["--image", args.sim_image] if args.sim_image else [])
    output = subprocess.run(command, capture_output=True, text=True).stdout
    return {int(match.group(1)): match.group(2) for match in map(BUS_LINE.match, output.splitlines()) if match}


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


def show(lines, report, release, seconds, summary, problem):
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
    print("server:")
    for line in summary.splitlines():
        print(f"  {line}")


def check(args, lines, report, release, server_status, summary, server_log, checks):
    check_with_protocol([line for _, line in lines], report, release, args, checks)
    checks.expect(report.get("installed") == "1", "the publisher installed the settings protocol")
    checks.expect(report.get("flag") == args.flag.lower(), f"HidDeviceFlag is {args.flag}", f"flag={report.get('flag')}")
    checks.expect(report.get("block_changed") == "0", "no other byte of the settings block changed",
                  f"block_changed={report.get('block_changed')}")
    checks.expect(server_status == 0, "the server ended cleanly when QEMU closed its socket", f"status {server_status}")
    restored = re.search(r"^configuration  00:15\.1 (.*)$", summary, re.M)
    checks.expect(restored is not None and restored.group(1).startswith("put back as found"),
                  "the server found controller 1's configuration put back before the bus's enumeration",
                  restored.group(1) if restored else "no verdict")
    log = server_log.read_text() if server_log.exists() else ""
    writes = re.findall(rf"^W32 0x{RESET_CONTROL:016x} <- 0x([0-9a-f]+)", log, re.M)
    checks.expect(writes == ["00000007", "00000000"],
                  "the driver let controller 1 out of reset and back, at BAR0 0xFE600000", str(writes))
    board_bus = {int(match.group(1)): match.group(2) for match in map(BUS_LINE.match, summary.splitlines()) if match}
    # The simulator's tool runs presets; a fault's bus is not compared here.
    if args.sim and not args.fault:
        simulated = simulated_bus(args)
        checks.expect(board_bus == simulated, "the bus carried what the simulator's bus carries in the same case",
                      f"board {board_bus}, simulator {simulated}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--server", required=True, help="hidprobe-board-server")
    parser.add_argument("--firmware-dir", required=True, type=pathlib.Path, help="holds OVMF_CODE.fd, OVMF_VARS.fd")
    parser.add_argument("--release", required=True, type=pathlib.Path, help="the release folder built in")
    parser.add_argument("--name", required=True, help="the module's name")
    parser.add_argument("--preset", default="default")
    parser.add_argument("--fault", default="")
    parser.add_argument("--timeout", type=float, default=120.0,
                        help="seconds before a boot counts as hung (a safety net, not a measure)")
    parser.add_argument("--keep-dir", type=pathlib.Path, help="where to keep the firmware's and the server's logs")
    parser.add_argument("--show", action="store_true", help="print what happened for a person")
    parser.add_argument("--status", choices=sorted(STATUS_TEXT), help="check: the status the driver must return")
    parser.add_argument("--flag", default="0x01", help="check: HidDeviceFlag expected at the end of DXE")
    parser.add_argument("--sim", help="check: hidprobe-sim, whose bus for the same case the board's must match")
    parser.add_argument("--sim-image", help="the image hidprobe-sim runs (default: its own default)")
    args = parser.parse_args()

    refused = subprocess.run([args.server, "--check", "--serve", CONTROLLER_PLACE, *case_options(args)],
                             capture_output=True, text=True)
    if refused.returncode != 0:
        print(refused.stderr.strip(), file=sys.stderr)
        return 2
    try:
        release = Release(args.release, args.name)
        args.release_data = release
        with tempfile.TemporaryDirectory(prefix="hidprobe-board-") as scratch:
            work = args.keep_dir or pathlib.Path(scratch)
            work.mkdir(parents=True, exist_ok=True)
            problem, lines, seconds, server_status, summary, server_log = boot(args, work)
            (work / "debug.log").write_text("".join(f"{line}\n" for _, line in lines))
            report = report_fields([line for _, line in lines]) or {}
            if args.show:
                show(lines, report, release, seconds, summary, problem)
                if args.keep_dir:
                    print(f"logs           {work / 'debug.log'} (the firmware's), {server_log} (every access served)")
            if not args.status:
                return 0 if problem is None else 1
            print(f"board: preset {args.preset}{' fault ' + args.fault if args.fault else ''}: "
                  f"QEMU ran {seconds:.1f} s")
            checks = Checks()
            checks.expect(problem is None, "the boot ended by itself (the publisher powers off)", problem or "")
            check(args, lines, report, release, server_status, summary, server_log, checks)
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
