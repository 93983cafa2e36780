#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every test that reads a heavy test input has the label make check leaves out, and no other test has it.

A test that boots the firmware built here, or the kernel check's machine,
names the folder that input is made in (cmake/TestInputs.cmake's FOLDER).
Without the label it would run in make check, and fail in every build folder
where the input was never made (offline, or before the first full build);
with the label but no such input, a quick test would be left out of make
check. Reads `ctest --show-only=json-v1`.

Exit status: 0 when the label is where it belongs, 1 when it is not, 2 when
CTest cannot list the tests.
"""

import argparse
import sys

from ctest_listing import ListingFailed, listed_tests


def names_folder(argument, folder):
    return argument == folder or (folder + "/") in argument


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--label", required=True, help="the label of the tests that need a heavy test input")
    parser.add_argument("--folder", action="append", required=True, help="a heavy test input's folder")
    args = parser.parse_args()
    try:
        tests = listed_tests(args.ctest, args.build_dir)
    except ListingFailed as failure:
        print(failure, file=sys.stderr)
        return 2
    unlabelled, needless = [], []
    labelled = 0
    for test in tests:
        labels = next((p["value"] for p in test.get("properties", []) if p["name"] == "LABELS"), [])
        needs = any(names_folder(argument, folder) for argument in test.get("command", [])
                    for folder in args.folder)
        has = args.label in labels
        labelled += has
        if needs and not has:
            unlabelled.append(test["name"])
        elif has and not needs:
            needless.append(test["name"])
    if unlabelled:
        print("tests that read a heavy test input (%s) without the label %s, which make check would run:\n  %s"
              % (", ".join(args.folder), args.label, "\n  ".join(unlabelled)), file=sys.stderr)
    if needless:
        print("tests labelled %s that read no heavy test input, which make check leaves out:\n  %s"
              % (args.label, "\n  ".join(needless)), file=sys.stderr)
    if unlabelled or needless:
        return 1
    print("%d of %d tests read a heavy test input and are labelled %s" % (labelled, len(tests), args.label))
    return 0


if __name__ == "__main__":
    sys.exit(main())
