#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every source file of the project names its licence in an SPDX line.

Integrators copy single files into their own trees, where the LICENSE file
does not follow them; the line does. Walks the checkout (not git, which a
source archive lacks), leaving out build folders, the fuzzers' committed
inputs and Python's caches.

Exit status: 0 when every source file has the line, 1 when one has none.
"""

import argparse
import os
import sys

LINE = "SPDX-License-Identifier: BSD-2-Clause-Patent"
SUFFIXES = (".cpp", ".h", ".c", ".cmake", ".in", ".py", ".sh", ".inf", ".dec")
NAMED = ("CMakeLists.txt", "Makefile", "bootstrap", "run")
SKIPPED = {".git", "__pycache__", "corpus"}


def is_build_folder(path):
    return os.path.exists(os.path.join(path, "CMakeCache.txt"))


def source_files(top):
    for folder, folders, files in os.walk(top):
        folders[:] = sorted(f for f in folders
                            if f not in SKIPPED and not is_build_folder(os.path.join(folder, f)))
        for name in sorted(files):
            if name.endswith(SUFFIXES) or name in NAMED:
                yield os.path.join(folder, name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    checked, without = 0, []
    for path in source_files(args.source_dir):
        checked += 1
        with open(path, encoding="utf-8", errors="replace") as source:
            head = [source.readline() for _ in range(3)]
        if not any(LINE in line for line in head):
            without.append(os.path.relpath(path, args.source_dir))
    if without:
        print("source files without the line '%s' in their first lines:\n  %s"
              % (LINE, "\n  ".join(without)), file=sys.stderr)
        return 1
    print("%d source files name their licence" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
