#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every test that CTest knows has a time-out of its own.

A test that hangs then fails there, instead of holding `make test` until CI's
own limit. Reads `ctest --show-only=json-v1`.

Exit status: 0 when every test has one, 1 when one has none, 2 when CTest
cannot list the tests.
"""

import argparse
import json
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args()
    listed = subprocess.run([args.ctest, "--test-dir", args.build_dir, "--show-only=json-v1"],
                            capture_output=True, text=True)
    if listed.returncode != 0:
        print("ctest --show-only failed: " + listed.stderr, file=sys.stderr)
        return 2
    tests = json.loads(listed.stdout).get("tests", [])
    if not tests:
        print("ctest lists no tests in " + args.build_dir, file=sys.stderr)
        return 2
    without = []
    for test in tests:
        timeouts = [p["value"] for p in test.get("properties", []) if p["name"] == "TIMEOUT"]
        if not timeouts or float(timeouts[0]) <= 0:
            without.append(test["name"])
    if without:
        print("tests without a time-out:\n  " + "\n  ".join(without), file=sys.stderr)
        return 1
    print("all %d tests have a time-out" % len(tests))
    return 0


if __name__ == "__main__":
    sys.exit(main())
