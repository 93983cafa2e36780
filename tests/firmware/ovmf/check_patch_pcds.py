#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Checks patch_pcds.py, which patches the release's images for the stock
board as a firmware build would: the values it writes at the module
description's offsets are the values the image runs with, as the image
runner reads them by the linker map's names (hidprobe-board-compare's values
line), it changes no other byte, and it refuses what a firmware build could
not have done or what shows a wrong offset.

  check_patch_pcds.py --release build/dist/HidProbeDxe --compare build/hidprobe-board-compare --work-dir DIR

Exit status: 0 when every check holds, 1 when one fails.
"""

import argparse
import pathlib
import shutil
import subprocess
import sys

from boot_ovmf import Checks
from patch_pcds import (Q35_ECAM_BASE, Q35_PM_TIMER_PORT, TOKEN_SPACE, VALUES_LINE, PcdError, patched,
                        release_pcds)

MODULES = ["HidProbeDxe", "HidProbeDxe-debug"]
PACKAGE = "HidProbeDxe"
Q35 = {"PcdEcamBase": Q35_ECAM_BASE, "PcdPmTimerPort": Q35_PM_TIMER_PORT}


def values_run(compare, image, work):
    """ECAM base and PM timer port as the image runner reads them from
    `image` (the linker map beside it), for a log of nothing."""
    empty = work / "empty.log"
    empty.write_text("")
    result = subprocess.run([compare, "--log", str(empty), "--image", str(image)], capture_output=True, text=True,
                            timeout=60)
    match = VALUES_LINE.search(result.stdout)
    return tuple(int(value, 16) for value in match.groups()) if match else result.stdout + result.stderr


def refusal(function):
    try:
        function()
    except PcdError as error:
        return str(error)
    return None


def check_module(args, module, checks):
    print(f"{module}:")
    image = (args.release / f"{module}.efi").read_bytes()
    pcds = release_pcds(args.release, module, PACKAGE)
    out = patched(image, pcds, Q35)
    path = args.work_dir / f"{module}.efi"
    path.write_bytes(out)
    shutil.copyfile(args.release / f"{module}.map", args.work_dir / f"{module}.map")
    ran = values_run(args.compare, path, args.work_dir)
    checks.expect(ran == (Q35["PcdEcamBase"], Q35["PcdPmTimerPort"]),
                  "the image runner reads ECAM 0xB0000000 and PM timer port 0x608 from the patched image", str(ran))
    fields = [range(pcds[f"{TOKEN_SPACE}.{name}"].offset, pcds[f"{TOKEN_SPACE}.{name}"].offset +
                    pcds[f"{TOKEN_SPACE}.{name}"].size) for name in Q35]
    changed = [at for at in range(len(image)) if image[at] != out[at]]
    checks.expect(changed and all(any(at in field for field in fields) for at in changed),
                  "no byte outside the two values changed", f"{len(changed)} bytes, the first at {changed[:1]}")

    table = pcds[f"{TOKEN_SPACE}.PcdProbeTable"]
    port = pcds[f"{TOKEN_SPACE}.PcdPmTimerPort"]
    moved = {**pcds, port.name: type(port)(port.name, port.value, port.offset + 1, port.type)}
    cases = [
        ("a value wider than its type", lambda: patched(image, pcds, {"PcdPmTimerPort": 0x10000}), "fit its type"),
        ("a PCD the module description does not list", lambda: patched(image, pcds, {"PcdNoSuch": 1}),
         "gives no offset"),
        ("an offset where the bytes are not the value as built", lambda: patched(image, moved, Q35),
         "the offset does not name it"),
        ("a table longer than the image's", lambda: patched(image, pcds, {"PcdProbeTable": bytes(table.size + 1)}),
         "byte array of at most"),
        ("a number for the table", lambda: patched(image, pcds, {"PcdProbeTable": 1}), "byte array of at most"),
    ]
    for what, function, reason in cases:
        refused = refusal(function)
        checks.expect(refused is not None and reason in refused, f"refuses {what}", str(refused))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--release", required=True, type=pathlib.Path)
    parser.add_argument("--compare", required=True, help="hidprobe-board-compare")
    parser.add_argument("--work-dir", required=True, type=pathlib.Path)
    args = parser.parse_args()
    shutil.rmtree(args.work_dir, ignore_errors=True)
    args.work_dir.mkdir(parents=True)
    checks = Checks()
    for module in MODULES:
        check_module(args, module, checks)
    print("passed" if not checks.failures else f"FAILED: {len(checks.failures)} checks")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
