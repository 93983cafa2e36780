#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Checks what the firmware's build step takes from the build around it: the
job count it is given (build_jobs.py), through real CMake, Ninja and Make
runs of a step that reports what it found; and the key of a firmware, which
must follow what the firmware build reads of the release folder and not the
linker maps, whose anonymous-namespace names follow the checkout's path
(firmware_cache.py).

  check_build_step.py --release build/dist/HidProbeDxe --cmake cmake --work-dir DIR

Exit status: 0 when every check holds, 1 when one fails.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys

from boot_ovmf import Checks
from firmware_cache import module_digest

HERE = pathlib.Path(__file__).resolve().parent
PROBE = f"""import sys
sys.path.insert(0, {str(HERE)!r})
from build_jobs import build_jobs
print(build_jobs()[0])
"""


def job_counts(args, checks):
    """A custom command that prints the count its build allows, run as the
    firmware's build step is run."""
    project = args.work_dir / "jobs"
    project.mkdir()
    (project / "probe.py").write_text(PROBE)
    (project / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.20)\nproject(jobs NONE)\n"
        f"add_custom_target(probe ALL COMMAND {sys.executable} probe.py > count.txt\n"
        "  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} USES_TERMINAL)\n")
    build = project / "build"
    subprocess.run([args.cmake, "-S", str(project), "-B", str(build), "-G", "Ninja"], check=True,
                   stdout=subprocess.DEVNULL)
    # The Makefile's way: make's -j given on to cmake --build.
    (project / "Makefile").write_text(f"all:\n\t{args.cmake} --build build $(filter -j%,$(MAKEFLAGS))\n"
                                      f"direct:\n\t{sys.executable} probe.py > count.txt\n")
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("MAKEFLAGS", "MFLAGS", "CMAKE_BUILD_PARALLEL_LEVEL")}
    # One processor allowed: what a build without a count runs, whatever the
    # machine has.
    one = ["taskset", "-c", str(min(os.sched_getaffinity(0)))]
    cases = [
        ("cmake --build -j 3", [args.cmake, "--build", "build", "-j", "3"], {}, 3),
        ("CMAKE_BUILD_PARALLEL_LEVEL=2 cmake --build", [args.cmake, "--build", "build"],
         {"CMAKE_BUILD_PARALLEL_LEVEL": "2"}, 2),
        ("cmake --build on one processor, no count", [*one, args.cmake, "--build", "build"], {}, 1),
        ("ninja -j0 (no limit) on one processor", [*one, "ninja", "-C", "build", "-j0"], {}, 1),
        ("make -j5 through the Makefile's cmake --build", ["make", "-s", "-j5", "all"], {}, 5),
        ("make -j4 running the step itself", ["make", "-s", "-j4", "direct"], {}, 4),
    ]
    for what, command, extra, expected in cases:
        (project / "count.txt").unlink(missing_ok=True)
        result = subprocess.run(command, cwd=project, env={**environment, **extra}, capture_output=True, text=True,
                                timeout=60)
        count = (project / "count.txt").read_text().strip() if (project / "count.txt").exists() else result.stderr
        checks.expect(count == str(expected), f"{what}: {expected} job{'s' if expected > 1 else ''}", count)


def keys(args, checks):
    """The key of a firmware listing HidProbeDxe, for copies of the release
    folder that differ in one file."""
    def copy(name, change=None):
        folder = args.work_dir / name
        shutil.copytree(args.release, folder)
        if change:
            path = folder / change
            path.write_bytes(path.read_bytes() + b"\n")
        return module_digest(folder, "HidProbeDxe", "HidProbeDxe")

    built = copy("as-built")
    for change, same in [("HidProbeDxe.map", True), ("SHA256SUMS", True), ("HidProbeDxe-debug.efi", True),
                         ("HidProbeDxe.efi", False), ("HidProbeDxe.depex", False), ("HidProbeDxe.inf", False),
                         ("HidProbeDxe.dec", False)]:
        key = copy(f"changed-{change}", change)
        checks.expect((key == built) == same,
                      f"a changed {change} {'keeps' if same else 'changes'} the firmware's key")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--release", required=True, type=pathlib.Path)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--work-dir", required=True, type=pathlib.Path)
    args = parser.parse_args()
    shutil.rmtree(args.work_dir, ignore_errors=True)
    args.work_dir.mkdir(parents=True)
    checks = Checks()
    print("the job count:")
    job_counts(args, checks)
    print("the firmware's key:")
    keys(args, checks)
    print("passed" if not checks.failures else f"FAILED: {len(checks.failures)} checks")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
