#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Boots the virtual board on Debian's own OVMF, unchanged, and shows, or
checks, what the driver did there.

The machine is the board's (tests/board/boot_board.py): QEMU's plain q35
(TCG), its RAM a shared memfd, I2C controller functions served by
hidprobe-board-server through QEMU's PCI proxy, QEMU's pci-testdev at
00:15.0. The firmware is Debian's OVMF binary as installed, whose q35 has ECAM
at 0xB0000000 and the PM timer at port 0x608; its 64-bit PCI aperture is
turned off (fw_cfg opt/ovmf/X-PciMmio64Mb=0), so that its bus enumeration
places each served function's 64-bit BAR0 below 4 GiB, where the proxy, which
maps 32-bit BARs alone, can serve it. OVMF's boot manager boots the launcher
(tests/firmware/ProbeLauncher.cpp) from a FAT volume, as
tests/firmware/boot_in_firmware.py does, after its bus enumeration; the
launcher publishes the settings protocol, marks the driver's start and end on
the controller functions (board/LauncherMarks.h), starts the driver and
prints its result line on the serial console.

The driver is the release folder's image patched for q35 as a firmware build
patches it (patch_pcds.py, at the offsets of the module description's
[PatchPcd.X64] lines): the values the release folder's PlatformPcd.cmake
writes for q35, PcdEcamBase 0xB0000000 and PcdPmTimerPort 0x608, and the table
the case probes. The other values stay as built: ECAM's 256 MiB is q35's;
nothing answers at the mirror area 0xFE020000 or at the probe window
0xFE600000, which lie above OVMF's 32-bit PCI window (it ends at 0xFC000000)
and below QEMU's own devices from 0xFEC00000; and the bus counts are the
simulated controller's, which the board serves. With --i2c-clock HZ the
served controllers run on that clock and the image takes the counts the tool
computes for it, and the driver must write those counts.

  boot_stock_board.py --qemu qemu-system-x86_64 --server build/hidprobe-board-server \\
      --compare build/hidprobe-board-compare --launcher build/image/ProbeLauncher.efi \\
      --release build/dist/HidProbeDxe --name HidProbeDxe \\
      [--preset NAME] [--fault NAME] [--serve 19.0 ...] [--table '1:0x10:0x0001;4:0x2C:0x0020']
      [--i2c-clock HZ] [--show]
      [--status EFI_SUCCESS --flag 0x01 [--bus-time-below US]]

Then hidprobe-board-compare runs the patched image on the same case in the
image runner, its board built at the image's values, after the guest's
configuration writes before the launcher's start mark (OVMF's enumeration),
and compares the accesses between the marks with the image runner's.

Exit status: 0 when every check holds, 1 when one fails, 2 on a set-up error
or a case the board does not carry.
"""

import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "firmware"))
sys.path.insert(0, str(HERE.parent / "firmware" / "ovmf"))
import boot_board  # noqa: E402
from boot_board import (FUNCTION_ZERO, MEMORY, case_name, check_comparison, check_debug_report,  # noqa: E402
                        check_server, check_values, compare, proxy_devices, refusal, server_summary,
                        show_server_and_comparison, start_server)
from boot_in_firmware import DEFAULT_CODE, DEFAULT_VARS, clean, make_volume, parse_result  # noqa: E402
from boot_ovmf import DRIVER_REPORT, Checks  # noqa: E402
from patch_pcds import TOKEN_SPACE, PcdError, patched, release_pcds  # noqa: E402
from release_folder import Release  # noqa: E402

STOCK_CODE = pathlib.Path(DEFAULT_CODE)
STOCK_VARS = pathlib.Path(DEFAULT_VARS)
DEFAULT_TABLE = "1:0x10:0x0001"
# The simulated board's processor's physical-address width. QEMU's TCG
# processor reports 40 bits by default, which this OVMF takes as true and then
# places its 64-bit PCI aperture at the top of the address space whatever
# fw_cfg asks; at 39 it sizes the address space itself and takes
# opt/ovmf/X-PciMmio64Mb=0, which leaves it no 64-bit aperture.
PHYSICAL_ADDRESS_BITS = 39
# The statuses the driver returns, as the launcher prints them.
STATUS_VALUES = {
    "EFI_SUCCESS": 0x0,
    "EFI_UNSUPPORTED": 0x8000000000000003,
    "EFI_DEVICE_ERROR": 0x8000000000000007,
    "EFI_NOT_FOUND": 0x800000000000000E,
    "EFI_TIMEOUT": 0x8000000000000012,
}
# The DesignWare registers the bus counts go to: IC_FS_SCL_HCNT,
# IC_FS_SCL_LCNT, IC_SDA_HOLD.
COUNT_REGISTERS = {"PcdFsSclHighCount": 0x1C, "PcdFsSclLowCount": 0x20, "PcdSdaHold": 0x7C}
# IC_FS_SPKLEN as the controller comes out of reset; the driver leaves it.
RESET_FS_SPKLEN = 5
ECAM_FIELD_DIGITS = 8


def platform_values(args):
    """What the release folder's tool sets for this machine, as a platform
    description would (and the counts it computes for --i2c-clock): PCD name
    -> value."""
    command = [args.cmake, f"-DECAM_BASE={args.ecam_base:#x}", f"-DPM_TIMER_PORT={args.pm_timer_port:#x}"]
    if args.i2c_clock:
        command.append(f"-DI2C_CLOCK_HZ={args.i2c_clock}")
    output = subprocess.run([*command, "-P", str(args.release / "PlatformPcd.cmake")], capture_output=True,
                            text=True, check=True).stdout
    lines = [line.strip().split("|") for line in output.splitlines() if line.strip().startswith(f"{TOKEN_SPACE}.")]
    return {name: int(value, 0) for name, value in lines}


def patched_image(args, work):
    """The release's image with this machine's values and the case's table,
    the linker map beside it."""
    pcds = release_pcds(args.release, args.name, args.package)
    table = Release(args.release, args.name).table_bytes(args.table)
    image = (args.release / f"{args.name}.efi").read_bytes()
    path = work / f"{args.name}.efi"
    path.write_bytes(patched(image, pcds, {**args.values, "PcdProbeTable": table}))
    shutil.copyfile(args.release / f"{args.name}.map", work / f"{args.name}.map")
    return path


def launcher_options(args):
    return [f"ecam={args.ecam_base:#x}", f"pm-timer={args.pm_timer_port:#x}", "mark"]


def boot(args, work):
    """Runs the server and QEMU; returns what each left behind."""
    qemu_ends, server, server_log = start_server(args, work)
    volume, variables, debugcon = work / "volume.img", work / "vars.fd", work / "debugcon.log"
    make_volume(str(volume), str(args.launcher), str(args.image), "settings-present", str(work),
                launcher_options(args))
    shutil.copyfile(args.vars, variables)
    command = [
        args.qemu, "-machine", "q35,accel=tcg,memory-backend=mem", "-m", MEMORY,
        "-object", f"memory-backend-memfd,id=mem,size={MEMORY},share=on",
        "-nodefaults", "-nic", "none", "-display", "none", "-no-reboot",
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={args.code}",
        "-drive", f"if=pflash,format=raw,unit=1,file={variables}",
        "-cpu", f"qemu64,phys-bits={PHYSICAL_ADDRESS_BITS}",
        "-fw_cfg", "name=opt/ovmf/X-PciMmio64Mb,string=0",
        "-drive", f"if=ide,format=raw,file={volume}",
        "-serial", "stdio",
        "-debugcon", f"file:{debugcon}", "-global", "isa-debugcon.iobase=0x402",
        "-device", FUNCTION_ZERO,
    ]
    command += proxy_devices(qemu_ends)
    started = time.monotonic()
    problem = None
    try:
        result = subprocess.run(command, pass_fds=[qemu_end.fileno() for qemu_end in qemu_ends.values()],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=args.timeout)
        serial = result.stdout.decode("latin-1")
        if result.returncode != 0:
            problem = f"QEMU exited with status {result.returncode}: {result.stderr.decode(errors='replace')}"
    except subprocess.TimeoutExpired as expired:
        serial = (expired.stdout or b"").decode("latin-1")
        problem = f"the boot did not end within {args.timeout:g} s: the driver (or the firmware) hung"
    finally:
        for qemu_end in qemu_ends.values():
            qemu_end.close()
    seconds = time.monotonic() - started
    summary = server_summary(server)
    report = debugcon.read_text(errors="replace").replace("\r", "") if debugcon.exists() else ""
    return problem, clean(serial), report.splitlines(), seconds, server.returncode, summary, server_log


def check_counts(args, server_log, summary, checks):
    """With --i2c-clock, the driver on the board wrote the counts the tool
    computed for that clock, and the lines the served controller drove show
    the SCL rate those counts give on it, within fast mode."""
    if not args.i2c_clock:
        return
    log = server_log.read_text(errors="replace")
    for name, offset in COUNT_REGISTERS.items():
        value = args.values[f"{TOKEN_SPACE}.{name}"]
        written = re.search(rf"^W32 +0x[0-9a-f]{{13}}{offset:03x} <- 0x{value:08x} ", log, re.M)
        checks.expect(written is not None, f"the driver wrote {name}'s {value:#x} for a {args.i2c_clock} Hz clock")
    # SCL is high for HCNT + IC_FS_SPKLEN + 7 clocks and low for LCNT + 1;
    # the served controller keeps IC_FS_SPKLEN as reset leaves it.
    period = (args.values[f"{TOKEN_SPACE}.PcdFsSclHighCount"] + RESET_FS_SPKLEN + 7 +
              args.values[f"{TOKEN_SPACE}.PcdFsSclLowCount"] + 1)
    wanted_khz = args.i2c_clock / period / 1000
    shown = re.search(r"^waveform +bus \d+: .*; SCL ([0-9.]+) kHz", summary, re.M)
    khz = float(shown.group(1)) if shown else None
    checks.expect(khz is not None and abs(khz - wanted_khz) < 0.001 * wanted_khz and khz <= 400,
                  f"the bus ran SCL at {wanted_khz:.3f} kHz on the board, within fast mode's 400 kHz",
                  shown.group(0) if shown else "no waveform line in the server's summary")


def status_name(value):
    number = int(value, 16) if value else None
    return next((name for name, known in STATUS_VALUES.items() if known == number), value or "no status")


def check_launcher(args, fields, checks):
    """The launcher's line: it ran the driver where this machine has what the
    driver looks for, and what the driver returned and left."""
    checks.expect(fields is not None and "error" not in fields, "the launcher started the driver and reported",
                  f"error={fields.get('error')} status={fields.get('status')}" if fields else "no result line")
    if fields is None or "error" in fields:
        return
    checks.expect(fields.get("ecam") == f"0x{args.ecam_base:0{ECAM_FIELD_DIGITS}X}" and
                  fields.get("pm_timer_port") == f"0x{args.pm_timer_port:04X}" and fields.get("marked") == "1",
                  "the launcher looked where the patched image looks, and marked the driver's start and end",
                  f"ecam={fields.get('ecam')} pm_timer_port={fields.get('pm_timer_port')} "
                  f"marked={fields.get('marked')}")
    checks.expect(fields.get("seen_pm_tmr") != "0xFFFFFFFF",
                  f"the PM timer answers at port {args.pm_timer_port:#x}", f"seen_pm_tmr={fields.get('seen_pm_tmr')}")
    checks.expect(status_name(fields.get("status")) == args.status, f"the driver returned {args.status}",
                  f"status={fields.get('status')}")
    checks.expect(fields.get("flag") == args.flag.lower(), f"HidDeviceFlag is {args.flag}",
                  f"flag={fields.get('flag')}")
    for field, expected, fact in [
            ("block_changed", "0", "no other byte of the settings block changed"),
            ("low_memory", "intact", "no write reached the page at physical 0"),
            ("if_at_start", "1", "interrupts were enabled when the driver was started"),
            ("settings_lookups", "1", "the driver looked up the settings protocol once"),
            ("if_at_lookup", "1", "interrupts were enabled again when the driver called LocateProtocol")]:
        checks.expect(fields.get(field) == expected, fact, f"{field}={fields.get(field)}")


def show(args, line, fields, report, seconds, summary, problem, comparison):
    print(f"board: Debian's OVMF, QEMU ran {seconds:.1f} s; the image patched at the offsets of {args.name}.inf")
    if problem:
        print(f"board: {problem}")
    print(f"launcher       {line or 'no result line'}")
    if fields and fields.get("tsc_to_lookup", "none") != "none" and fields.get("tsc_per_ms", "0") != "0":
        print(f"               StartImage returned {status_name(fields.get('status'))} after "
              f"{int(fields['tsc']) / int(fields['tsc_per_ms']):.1f} ms (TSC ticks at the rate of the firmware's "
              "Stall)")
    for text in report:
        if text.startswith(DRIVER_REPORT):
            print(f"  {text}")
    show_server_and_comparison(summary, comparison)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--server", required=True, help="hidprobe-board-server")
    parser.add_argument("--compare", required=True, help="hidprobe-board-compare")
    parser.add_argument("--launcher", required=True, type=pathlib.Path, help="ProbeLauncher.efi")
    parser.add_argument("--code", type=pathlib.Path, default=STOCK_CODE, help="the firmware's code volume")
    parser.add_argument("--vars", type=pathlib.Path, default=STOCK_VARS, help="its variable store template")
    parser.add_argument("--release", required=True, type=pathlib.Path, help="the release folder")
    parser.add_argument("--name", required=True, help="the module's name")
    parser.add_argument("--package", default="HidProbeDxe", help="the release folder's package name")
    parser.add_argument("--table", default=DEFAULT_TABLE, help="the probe table patched into the image")
    parser.add_argument("--i2c-clock", type=int, metavar="HZ",
                        help="the served controllers' input clock, and the bus counts for it in the image")
    parser.add_argument("--cmake", default="cmake", help="runs the release folder's PlatformPcd.cmake")
    boot_board.add_case_options(parser, STATUS_VALUES, "the consoles' and the server's logs", "afterwards")
    args = parser.parse_args()
    args.serve = list(dict.fromkeys(args.serve))

    for path in (args.launcher, args.code, args.vars):
        if not path.is_file():
            print(f"board: missing {path}", file=sys.stderr)
            return 2
    try:
        with tempfile.TemporaryDirectory(prefix="hidprobe-stock-board-") as scratch:
            work = args.keep_dir or pathlib.Path(scratch)
            work.mkdir(parents=True, exist_ok=True)
            args.values = platform_values(args)
            args.image = patched_image(args, work)
            refused = refusal(args)
            if refused:
                print(refused, file=sys.stderr)
                return 2
            problem, serial, report, seconds, server_status, summary, server_log = boot(args, work)
            (work / "serial.log").write_text(serial)
            line, fields = parse_result(serial)
            comparison = compare(args, server_log)
            (work / "compare.log").write_text(comparison[1])
            if args.show:
                show(args, line, fields, report, seconds, summary, problem, comparison)
                if args.keep_dir:
                    print(f"logs           {work / 'serial.log'} (the launcher's), {work / 'debugcon.log'} (the "
                          f"debug flavour's report), {server_log} (every access served), {work / 'compare.log'}")
            if not args.status:
                return 0 if problem is None else 1
            print(f"board: Debian's OVMF, {case_name(args)}: QEMU ran {seconds:.1f} s")
            checks = Checks()
            checks.expect(problem is None, "the boot ended by itself (the launcher powers off)", problem or "")
            check_launcher(args, fields, checks)
            check_server(args, summary, server_status, checks, until="at the launcher's mark of the driver's end")
            check_comparison(args, comparison, status_name(fields.get("status")) if fields else "no status",
                             fields or {}, summary, checks)
            check_values(args, comparison, checks)
            check_counts(args, server_log, summary, checks)
            check_debug_report(report, comparison, args.status, checks, args.pm_timer_port)
    except (OSError, ValueError, PcdError, subprocess.CalledProcessError) as error:
        print(f"board: could not set up the boot: {error}", file=sys.stderr)
        return 2
    if checks.failures:
        if not args.show:
            print("--- the server's summary ---\n" + summary + "--- the serial console ---\n" + serial[-3000:])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
