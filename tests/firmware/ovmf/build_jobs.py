# SPDX-License-Identifier: BSD-2-Clause-Patent
"""How many jobs a build step may run at once: as many as the build that runs
it was given.

Ninja (1.11, Debian's) passes neither its -j nor a job server to the commands
it runs, and CMake knows the count only when the build runs, not when it
configures; so the step asks the build itself. `cmake --build build -j N`
runs `ninja -j N` (CMAKE_BUILD_PARALLEL_LEVEL=N too, when -j is not given),
and `make -j N` puts -jN in MAKEFLAGS: the nearest Ninja or Make among the
step's parent processes says how many jobs the build runs. A Ninja without
-j (or with -j0, no limit) runs as many as the machine has processors, and so
does the step then: the processors this process may run on (taskset, a
container's share), not all the machine has.
"""

import os
import pathlib
import re

BUILD_TOOLS = {"ninja", "ninja-build", "samu", "make", "gmake"}


def processors():
    return len(os.sched_getaffinity(0))


def parent(pid):
    """The parent's process ID, or None."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = stat.rsplit(")", 1)[1].split()
    return int(fields[1]) if len(fields) > 1 else None


def command_line(pid):
    try:
        return [arg.decode(errors="replace") for arg in pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
                .split(b"\0")[:-1]]
    except OSError:
        return []


def ninja_jobs(arguments):
    """The count a Ninja command line gives (-j N or -jN), or None."""
    for at, argument in enumerate(arguments):
        if argument == "-j" and at + 1 < len(arguments):
            return int(arguments[at + 1]) if arguments[at + 1].isdigit() else None
        if re.fullmatch(r"-j\d+", argument):
            return int(argument[2:])
    return None


def make_jobs(makeflags):
    """The count MAKEFLAGS gives (GNU Make writes -jN), or None."""
    match = re.search(r"(?:^|\s)-j(\d+)\b", makeflags or "")
    return int(match.group(1)) if match else None


def build_jobs(pid=None, environment=None):
    """The jobs the build that runs process `pid` (default: this one) allows,
    and what said so."""
    environment = os.environ if environment is None else environment
    pid = os.getpid() if pid is None else pid
    for _ in range(16):
        pid = parent(pid)
        if pid is None or pid <= 1:
            break
        arguments = command_line(pid)
        tool = pathlib.Path(arguments[0]).name if arguments else ""
        if tool not in BUILD_TOOLS:
            continue
        count = make_jobs(environment.get("MAKEFLAGS")) if "make" in tool else ninja_jobs(arguments[1:])
        if count:
            return count, f"{tool} -j{count}"
        return processors(), f"{tool} without a job count: the processors this build may use"
    level = environment.get("CMAKE_BUILD_PARALLEL_LEVEL", "")
    if level.isdigit() and int(level) > 0:
        return int(level), f"CMAKE_BUILD_PARALLEL_LEVEL={level}"
    return processors(), "the processors this build may use"
