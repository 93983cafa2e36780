#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Checks the driver's file in a built firmware: found by its file GUID in the
flash image (through the compressed DXE volume), a driver file whose
dependency expression is the release's, and whose PE32 image is the release's
image with exactly the expected probe table at the table's offset, the
platform values the platform description set (--ecam-base, --pm-timer-port)
at the offsets of the module description's [PatchPcd.X64] lines, and no
other byte changed.

  check_volume.py --firmware OVMF_CODE.fd --release DIR --name HidProbeDxe \\
      (--as-built | --table '1:0x10:0x0001;4:0x2C:0x0020' | --table '' | --to-file-end | --refused) \\
      [--ecam-base 0xB0000000 --pm-timer-port 0x608]

--to-file-end: the table as built and, up to the file's end, the bytes of a
value longer than the table (build_ovmf.py --long-value NAME=to-file-end).
--refused: a value one byte longer (NAME=past-file-end), which the firmware
build must have refused with the patcher's message, leaving no firmware.

Exit status: 0 when every check holds, 1 when one fails.
"""

import argparse
import pathlib
import sys

import firmware_volume
from build_ovmf import PATCHER_REFUSAL, require_firmware
from patch_pcds import TOKEN_SPACE, add_value_options, patched, release_pcds
from release_folder import PROBE_ENTRY_SIZE, Release

FFS_TYPE_DRIVER = 0x07


def slots_text(table):
    return " | ".join(table[at:at + 4].hex(" ") + " +30" for at in range(0, len(table), PROBE_ENTRY_SIZE))


def expected_image(release, pcds, values, table):
    """The release image as the firmware build patches it: the platform
    values at their offsets, and the table value (which may run past the
    table, up to the file's end) at the table's."""
    image = bytearray(patched(release.image, pcds, values))
    image[release.table_offset:release.table_offset + len(table)] = table
    return bytes(image)


def check(flash, release, expected_table, pcds, values):
    files = firmware_volume.find_file(flash, release.file_guid)
    if len(files) != 1:
        return [f"the firmware holds {len(files)} files named {release.file_guid}, not one"]
    driver = files[0]
    failures = []
    if driver.type != FFS_TYPE_DRIVER:
        failures.append(f"file type {driver.type:#04x}, not a driver ({FFS_TYPE_DRIVER:#04x})")
    if driver.sections_of(firmware_volume.SECTION_DXE_DEPEX) != [release.depex]:
        failures.append("the file's dependency expression is not the release's")
    images = driver.sections_of(firmware_volume.SECTION_PE32)
    if len(images) != 1:
        return failures + [f"the file holds {len(images)} PE32 sections, not one"]
    image = images[0]
    if len(image) != len(release.image):
        return failures + [f"the PE32 section holds {len(image)} bytes, the release image {len(release.image)}"]
    start, end = release.table_offset, release.table_offset + len(expected_table)
    found = image[start:end]
    print(f"  probe table at file offset {start:#x}: {slots_text(found)}")
    if found != expected_table:
        failures.append(f"the table is not the expected {slots_text(expected_table)}")
    for name, value in values.items():
        pcd = pcds[f"{TOKEN_SPACE}.{name}"]
        held = int.from_bytes(image[pcd.offset:pcd.offset + pcd.size], "little")
        print(f"  {name} at file offset {pcd.offset:#x}: {held:#x}")
        if held != value:
            failures.append(f"{name} is {held:#x}, not {value:#x}")
    expected = expected_image(release, pcds, values, expected_table)
    set_values = [range(pcds[f"{TOKEN_SPACE}.{name}"].offset, pcds[f"{TOKEN_SPACE}.{name}"].offset +
                        pcds[f"{TOKEN_SPACE}.{name}"].size) for name in values]
    outside = [at for at in range(len(image)) if image[at] != expected[at] and not start <= at < end and
               not any(at in field for field in set_values)]
    if outside:
        failures.append(f"{len(outside)} bytes outside the table and the platform values differ from the release "
                        f"image, the first at {outside[0]:#x}")
    return failures


def check_refused(folder):
    """The build's refusal: its log gives the patcher's reason, and it left no
    firmware."""
    failures = []
    log = folder / "build.log"
    if PATCHER_REFUSAL not in (log.read_text(errors="replace") if log.exists() else ""):
        failures.append(f"{log} does not give the patcher's refusal {PATCHER_REFUSAL!r}")
    if not (folder / "refused").exists() or (folder / "OVMF_CODE.fd").exists():
        failures.append(f"the build took the value: {folder} holds firmware, not the file `refused`")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--firmware", required=True, type=pathlib.Path, help="the flash image (OVMF_CODE.fd)")
    parser.add_argument("--release", required=True, type=pathlib.Path)
    parser.add_argument("--name", required=True)
    parser.add_argument("--package", default="HidProbeDxe", help="the release folder's package name")
    table = parser.add_mutually_exclusive_group(required=True)
    table.add_argument("--as-built", action="store_true", help="the table the image was built with")
    table.add_argument("--table", help="the setting the platform description set ('' for no device)")
    table.add_argument("--to-file-end", action="store_true",
                       help="a value longer than the table, up to the file's end")
    table.add_argument("--refused", action="store_true",
                       help="a value past the file's end, which the build must have refused")
    add_value_options(parser)
    args = parser.parse_args()

    if args.refused:
        failures = check_refused(args.firmware.parent)
        for failure in failures:
            print(f"FAILED: {failure}")
        if not failures:
            print(f"passed: the firmware build refused the value: {PATCHER_REFUSAL}")
        return 1 if failures else 0
    try:
        require_firmware(args.firmware.parent)
    except OSError as error:
        print(f"FAILED: {error}")
        return 1
    release = Release(args.release, args.name)
    if args.to_file_end:
        expected = release.long_value(release.file_after_table)
    else:
        expected = release.table_as_built if args.as_built else release.table_bytes(args.table)
    pcds = release_pcds(args.release, args.name, args.package)
    print(f"{args.firmware}: {args.name} ({str(release.file_guid).upper()}), {release.slots} slots")
    values = {"PcdEcamBase": args.ecam_base, "PcdPmTimerPort": args.pm_timer_port}
    failures = check(args.firmware.read_bytes(), release, expected, pcds, values)
    for failure in failures:
        print(f"FAILED: {failure}")
    if not failures:
        print("passed: the driver file holds the release image with exactly the expected table and platform "
              "values")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
