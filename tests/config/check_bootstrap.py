#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Runs scripts/bootstrap against stand-ins for id, dpkg-query, sudo and apt-get.

The stand-ins report two packages missing and record how apt-get was called.
As root, or with a sudo that needs no password, the bootstrap installs the
missing packages; without root and without a usable sudo, or when apt-get
fails, it installs nothing, prints the apt-get line to run as root and fails;
with nothing missing it says nothing; with --unpacked it names the packages
the build unpacks, and installs nothing.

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

MISSING = ["cmake", "ninja-build"]
ROOT_LINE = "apt-get update && apt-get install -y --no-install-recommends " + " ".join(MISSING)


def stub(directory, name, body):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bootstrap", required=True)
    parser.add_argument("--work-dir", required=True)
    args = parser.parse_args()

    install = "apt-get update -qq\napt-get install -y -qq --no-install-recommends " + " ".join(MISSING) + "\n"
    # (what, uid, sudo: None / "passwordless" / "password", apt-get's exit
    #  status, missing packages, exit status, texts on stderr, apt-get's calls)
    cases = [
        ("root installs", 0, None, 0, MISSING, 0, [], install),
        ("a sudo without a password installs", 1000, "passwordless", 0, MISSING, 0, [], install),
        ("no root and no sudo", 1000, None, 0, MISSING, 1,
         ["not root, and sudo is not installed", ROOT_LINE], ""),
        ("a sudo that wants a password, without a terminal", 1000, "password", 0, MISSING, 1,
         ["sudo wants a password but there is no terminal", ROOT_LINE], ""),
        ("apt-get fails", 0, None, 100, MISSING, 1, ["apt-get update failed", ROOT_LINE], "apt-get update -qq\n"),
        ("nothing missing", 1000, None, 0, [], 0, [], ""),
        # The packages the build unpacks: named, whatever is missing, and
        # nothing installed.
        ("--unpacked", 1000, None, 0, MISSING, 0, [], "", "--unpacked"),
    ]
    results = CommandCases()
    for what, uid, sudo, apt_status, missing, status, texts, calls, *options in cases:
        bin_dir = os.path.join(args.work_dir, "bin")
        shutil.rmtree(args.work_dir, ignore_errors=True)
        os.makedirs(bin_dir)
        log = os.path.join(args.work_dir, "apt-get.log")
        stub(bin_dir, "id", "echo %d" % uid)
        # dpkg-query -W -f='${db:Status-Status} ${Package}\n' PACKAGE...: a line for each
        # package it knows, and status 1 for one it does not know at all, as the
        # missing ones after the first are here.
        stub(bin_dir, "dpkg-query", 'for package; do case "$package" in -*) ;; %s) echo "not-installed $package" ;; '
             '%s) unknown=1 ;; *) echo "installed $package" ;; esac; done\n[ -z "$unknown" ]'
             % (missing[0] if missing else "none", "|".join(missing[1:]) or "none"))
        stub(bin_dir, "apt-get", 'echo "apt-get $*" >> %s\nexit %d' % (log, apt_status))
        os.symlink(shutil.which("env"), os.path.join(bin_dir, "env"))
        if sudo == "passwordless":
            stub(bin_dir, "sudo", '[ "$1" = -n ] && shift\n"$@"')
        elif sudo == "password":
            stub(bin_dir, "sudo", 'echo "sudo: a password is required" >&2\nexit 1')
        command = ["/bin/sh", args.bootstrap, *options]
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, env={"PATH": bin_dir})
        called = open(log).read() if os.path.exists(log) else ""
        problems = []
        if called != calls:
            problems.append("apt-get was called %r, not %r" % (called, calls))
        if not missing and (done.stdout or done.stderr):
            problems.append("it said something with nothing missing")
        if options and (not done.stdout.split() or done.stderr):
            problems.append("it named no package, or said more than their names")
        results.check(what, command, done, status, (), texts, problems)
    shutil.rmtree(args.work_dir, ignore_errors=True)
    return results.exit_status()

if __name__ == "__main__":
    sys.exit(main())
