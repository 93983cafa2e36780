# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The tests CTest knows in a build folder, as `ctest --show-only=json-v1`
lists them, for the checks that hold every test to a rule."""

import json
import subprocess


class ListingFailed(Exception):
    """CTest could not list the folder's tests, or listed none."""


def listed_tests(ctest, build_dir):
    listed = subprocess.run([ctest, "--test-dir", build_dir, "--show-only=json-v1"],
                            capture_output=True, text=True)
    if listed.returncode != 0:
        raise ListingFailed("ctest --show-only failed: " + listed.stderr)
    tests = json.loads(listed.stdout).get("tests", [])
    if not tests:
        raise ListingFailed("ctest lists no tests in " + build_dir)
    return tests
