#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Runs the heavy test inputs' downloads against a stand-in for apt-get.

build_ovmf.py (Debian's source package edk2) and build_initramfs.py (Debian's
kernel and busybox) download through an apt configuration of their own. When
apt-get reaches no archive, or loses it during the download, each must say
what it could not fetch, which tests cannot run without it and that
`make check` still works offline; when the archive answers but lacks the
package, it must say so in apt-get's words and not blame the network.

Exit status: 0 when every case holds, 1 when one does not.
"""

import argparse
import os
import shutil
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from command_cases import CommandCases  # noqa: E402

ARCHIVE = "http://deb.debian.org/debian"
UNRESOLVED = "Temporary failure resolving 'deb.debian.org'"
# apt-get as the scripts call it: indextargets names one Debian archive;
# update fills the private lists only when the archive is reachable; a
# download or source either finds nothing to fetch, or loses the archive.
APT_GET = r'''#!%(python)s
import os, pathlib, sys
mode = os.environ["STAND_IN_MODE"]
arguments = sys.argv[1:]
lists = next((a.split("=", 1)[1] for a in arguments if a.startswith("Dir::State::Lists=")), None)
if arguments[0] == "indextargets":
    print("deb %(archive)s bookworm main Debian")
elif "update" in arguments:
    if mode == "unreachable":
        print("Err:1 %(archive)s bookworm InRelease\n  %(unresolved)s")
        print("W: Failed to fetch %(archive)s/dists/bookworm/InRelease  %(unresolved)s")
    else:
        for kind in ("binary-amd64_Packages", "source_Sources"):
            pathlib.Path(lists, "deb.debian.org_debian_dists_bookworm_main_" + kind).write_text("")
        print("Get:1 %(archive)s bookworm InRelease")
elif mode == "dropped":
    print("E: Failed to fetch %(archive)s/pool/main/p/package.deb  %(unresolved)s", file=sys.stderr)
    sys.exit(100)
else:
    print("E: Unable to locate package " + arguments[-1], file=sys.stderr)
    sys.exit(100)
'''


def stand_in(path, text):
    with open(path, "w") as file:
        file.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-dir", required=True, help="the project's checkout")
    parser.add_argument("--work-dir", required=True)
    args = parser.parse_args()
    tests = os.path.join(args.source_dir, "tests")
    work = os.path.abspath(args.work_dir)
    bootstrap = os.path.join(work, "bootstrap")
    scripts = {
        "the firmware's source": (
            [sys.executable, os.path.join(tests, "firmware", "ovmf", "build_ovmf.py"),
             "--work-dir", os.path.join(work, "firmware-build"), "--release", os.path.join(work, "no-release"),
             "--name", "HidProbeDxe", "--test-packages", os.path.join(tests, "firmware", "ovmf"),
             "--firmware", "default="],
            ["cannot download Debian's source package edk2", "labels ovmf-build and board"]),
        "the kernel check's machine": (
            [sys.executable, os.path.join(tests, "board", "linux", "build_initramfs.py"),
             "--work-dir", os.path.join(work, "board-linux"), "--bootstrap", bootstrap,
             "--init", os.path.join(tests, "board", "linux", "init.sh"), "--ids", "8086:a0e9", "--class", "0x0c8000"],
            ["cannot download Debian's kernel and busybox (linux-image-amd64 busybox-static",
             "board-linux.kernel-driver, label board-linux"]),
    }
    offline = ["make check builds and runs them offline", "cannot run"]
    # (what, the stand-in's mode, texts on stderr, texts that must not be there)
    cases = [
        ("no archive reachable", "unreachable",
         ["W: Failed to fetch " + ARCHIVE, UNRESOLVED] + offline, []),
        ("the archive lost during the download", "dropped",
         ["E: Failed to fetch " + ARCHIVE] + offline, []),
        ("the archive reached, the package not in it", "reachable",
         ["Unable to locate package", "the private apt-get update said"], ["make check"]),
    ]
    results = CommandCases()
    for script, (command, named) in scripts.items():
        for what, mode, texts, absent in cases:
            shutil.rmtree(work, ignore_errors=True)
            bin_dir = os.path.join(work, "bin")
            os.makedirs(bin_dir)
            stand_in(os.path.join(bin_dir, "apt-get"),
                     APT_GET % {"python": sys.executable, "archive": ARCHIVE, "unresolved": UNRESOLVED})
            stand_in(bootstrap, "#!/bin/sh\necho linux-image-amd64 busybox-static\n")
            environment = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
                               STAND_IN_MODE=mode)
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True, env=environment, timeout=60)
            problems = ["stderr says %r" % text for text in absent if text in done.stderr]
            results.check("%s: %s" % (script, what), command, done, 1, (),
                          texts + (named if mode != "reachable" else []), problems)
    shutil.rmtree(work, ignore_errors=True)
    return results.exit_status()


if __name__ == "__main__":
    sys.exit(main())
