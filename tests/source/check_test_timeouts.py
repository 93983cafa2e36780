#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every test that CTest knows has a time-out of its own.

A test that hangs then fails there, instead of holding `make test` until CI's
own limit. Reads `ctest --show-only=json-v1`.

Exit status: 0 when every test has one, 1 when one has none, 2 when CTest
cannot list the tests.
"""

import argparse
import sys

from ctest_listing import ListingFailed, listed_tests


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args()
    try:
        tests = listed_tests(args.ctest, args.build_dir)
    except ListingFailed as failure:
        print(failure, file=sys.stderr)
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
