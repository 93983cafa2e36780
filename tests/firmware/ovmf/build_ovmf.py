#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Builds OVMF from Debian's source package with the driver's release folder
added as docs/integrating.md tells integrators, once per probe table.

The build step of the project runs it (a first `make` spends minutes here)
and shows what it prints: each step as it begins, how long it took, and
while the firmware builds, how many modules are done. Every step keeps its
result in the work directory and is skipped when its inputs have not changed,
so that only the first run pays for the download and the full build:

1. fetch: `apt-get source edk2` through an apt configuration of its own (a
   deb-src entry for each Debian archive the machine installs from, private
   lists and cache), leaving the machine's sources alone;
2. BaseTools: `make -C BaseTools`;
3. the workspace: the release folder copied to <workspace>/<name>/ and checked
   with `sha256sum -c SHA256SUMS`, as the integration's first step says;
4. per firmware: the platform's flash description (.fdf) and platform
   description (.dsc) changed from pristine copies as the steps say (the
   driver's INF line, the rule for binary drivers, and the component with
   its platform values where OVMF's q35 has them, ECAM at 0xB0000000 and the
   PM timer at port 0x608, written by the release folder's PlatformPcd.cmake,
   and for a table of the platform's own the table, written by its
   ProbeTablePcd.cmake), plus the test-only settings publisher; then `build`.
   All firmware shares one output directory, so each after the first is an
   incremental build.

The work directory may be copied (cp -a) from another build folder's: a
firmware whose inputs are the same is not built again, and the framework's
build sees the work directory at one path wherever it lies, so that its
output tree goes on incrementally (firmware_cache.py). It runs as many jobs
as the build that runs this step allows (build_jobs.py), or --jobs.

  build_ovmf.py --work-dir build/firmware-build --release DIR --name HidProbeDxe \\
      [--module HidProbeDxe-debug] --test-packages tests/firmware/ovmf \\
      --firmware default= --firmware empty=EMPTY \\
      --firmware 'two-entry=1:0x10:0x0001;4:0x2C:0x0020'

Each --firmware is NAME=TABLE: an empty TABLE keeps the table the image was
built with (no table PCD set), EMPTY sets a table of no device. A TABLE whose slots
are the ones the image was built with makes the same firmware as the image's
own table: it is copied from the one given before it with an empty TABLE, not
built again. --module names the
module of the release folder (the package --name) that the platform lists:
the release, or its debug flavour. The firmware goes to
<work-dir>/firmware/NAME/ (OVMF_CODE.fd, OVMF_VARS.fd, build.log).

Each --long-value is NAME=to-file-end or NAME=past-file-end: the table as
built, followed by bytes of LONG_VALUE_FILL, set with a maximum size of its
own (NAME|{...}|VOID*|SIZE), as a platform description may: up to the image
file's end, which the build must take, or one byte past it, which it must
refuse (the patcher's PATCHER_REFUSAL). A refused build leaves no firmware
and a file `refused` in its folder; whether the build refused is the tests'
to judge (check_volume.py --refused), so a build that takes the value does
not fail here.
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import time

from build_jobs import build_jobs
from firmware_cache import STABLE_WORK, TEST_PACKAGES_MOUNT, digest, module_digest, namespaces_allowed, stable_command
from patch_pcds import TOKEN_SPACE, add_value_options
from release_folder import Release

PLATFORM = "OvmfPkg/OvmfPkgX64.dsc"
FLASH = "OvmfPkg/OvmfPkgX64.fdf"
# The options that build OVMF X64 from this source package without secure
# boot, TPM, SMM or the shell. NETWORK_ENABLE=FALSE fails in this version.
# The platform is OVMF's own: on q35 ECAM at 0xB0000000 and the PM timer at
# port 0x608 (ICH9's power-management block at 0x600); the platform
# description sets the driver's platform values there (--ecam-base,
# --pm-timer-port), as the integration steps tell integrators.
BUILD_OPTIONS = [
    "-a", "X64", "-t", "GCC5", "-b", "DEBUG", "-p", PLATFORM,
    "-D", "SECURE_BOOT_ENABLE=FALSE", "-D", "TPM2_ENABLE=FALSE", "-D", "SMM_REQUIRE=FALSE",
    "-D", "NETWORK_ISCSI_ENABLE=FALSE", "-D", "BUILD_SHELL=FALSE",
]
# Work directories from before kept ICH9's PM base moved to 0x1800 in the
# source tree; the source is Debian's as it ships.
PM_BASE_HEADER = "OvmfPkg/Include/OvmfPlatforms.h"
PM_BASE_STOCK = "#define ICH9_PMBASE_VALUE  0x0600"
PM_BASE_MOVED = "#define ICH9_PMBASE_VALUE  0x1800"
OUTPUT = "Build/OvmfX64/DEBUG_GCC5/FV"
FIRMWARE_FILES = ["OVMF_CODE.fd", "OVMF_VARS.fd"]
PUBLISHER = "HidProbeTestPkg/SettingsPublisher/SettingsPublisher.inf"
EMPTY_TABLE = "EMPTY"
# How the framework's patcher refuses a value that runs past the file's end.
PATCHER_REFUSAL = "PcdOffset + PcdMaxSize(DataType) is larger than the input file size."
# How the framework's build names each module as it begins it; a full OVMF
# build of this source package begins 253, an incremental one as many.
MODULE_BEGUN = "Building ... "
FULL_BUILD_MODULES = 253
# How often a long step says how far it is.
PROGRESS_SECONDS = 15

# The integration steps' rule for a binary DXE driver, which OVMF lacks.
BINARY_DRIVER_RULE = [
    "[Rule.Common.DXE_DRIVER.BINARY]",
    "  FILE DRIVER = $(NAMED_GUID) {",
    "    DXE_DEPEX DXE_DEPEX Optional |.depex",
    "    PE32      PE32               |.efi",
    "    UI        STRING=\"$(MODULE_NAME)\" Optional",
    "  }",
]


class Failure(Exception):
    pass


def require_firmware(folder):
    """Raises OSError, saying how to make it, when `folder` holds no firmware
    of this script's: a test that runs before the build step made it."""
    missing = [name for name in FIRMWARE_FILES if not (folder / name).exists()]
    if missing:
        raise OSError(f"{folder} holds no firmware ({', '.join(missing)}): the build step makes it "
                      "(make, or cmake --build build)")


def log(message):
    print(f"build_ovmf: {message}", flush=True)


def run(command, log_file=None, progress=None, **kwargs):
    """Runs `command`; its output goes to `log_file` when given, and the end of
    it into the failure when it fails. While it runs, every PROGRESS_SECONDS
    a line says how long it has run, with what `progress(log text)` adds."""
    with open(log_file or os.devnull, "w") as sink:
        out = subprocess.PIPE if log_file is None else sink
        process = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, text=True, **kwargs)
        started = time.monotonic()
        while True:
            try:
                output, _ = process.communicate(timeout=PROGRESS_SECONDS)
                break
            except subprocess.TimeoutExpired:
                so_far = pathlib.Path(log_file).read_text(errors="replace") if log_file and progress else ""
                log(f"  ... {time.monotonic() - started:.0f} s{progress(so_far) if progress else ''}")
    if log_file is not None:
        output = pathlib.Path(log_file).read_text(errors="replace")
    if process.returncode != 0:
        shown = command if isinstance(command, str) else " ".join(command)
        raise Failure(f"{shown} failed ({process.returncode}):\n{output[-6000:]}")
    return output


def modules_begun(text):
    begun = text.count(MODULE_BEGUN)
    return f", {begun} modules begun (a full build begins about {FULL_BUILD_MODULES})"


class Timer:
    """Says each step as it begins and what it cost as it ends, numbered when
    the number of steps is known."""

    def __init__(self, say=None, count=None):
        self.steps = []
        self.say = say or log
        self.count = count

    def numbered(self, number, text):
        return f"[{number}/{self.count}] {text}" if self.count else text

    def step(self, name, function):
        self.say(self.numbered(len(self.steps) + 1, f"{name} ..."))
        started = time.monotonic()
        done = function()
        seconds = time.monotonic() - started
        self.steps.append((name, seconds, done))
        self.say(self.numbered(len(self.steps), f"{name}: {'%.0f s' % seconds if done else 'up to date'}"))


# --- 1. The source package ---------------------------------------------------

def private_sources(kind="deb-src"):
    """A `kind` line (deb-src, or deb for binary packages) for each Debian
    archive that the machine installs from. Where the machine has no lists
    yet, the archives' origins are unknown and every archive it names is
    taken."""
    targets = run(["apt-get", "indextargets", "--format",
                   "$(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT) $(ORIGIN)", "Identifier: Packages"])
    debian, unknown = set(), set()
    for target in targets.splitlines():
        fields = target.split()
        if len(fields) >= 4 and fields[0] == "deb":
            line = f"{kind} %s %s %s" % tuple(fields[1:4])
            origin = fields[4] if len(fields) > 4 else ""
            if origin == "Debian":
                debian.add(line)
            elif not origin:
                unknown.add(line)
    lines = debian or unknown
    if not lines:
        raise Failure("the machine's apt sources name no Debian archive")
    return "".join(line + "\n" for line in sorted(lines))


def private_apt(apt, kind="deb-src"):
    """apt-get's options for an apt configuration of its own in `apt` (its
    sources, lists and cache), made anew, and the output of its update,
    which the machine's own apt never sees."""
    shutil.rmtree(apt, ignore_errors=True)
    for directory in (apt / "lists" / "partial", apt / "cache" / "archives" / "partial", apt / "sources.list.d"):
        directory.mkdir(parents=True)
    (apt / "sources.list").write_text(private_sources(kind))
    options = [
        "-o", f"Dir::Etc::SourceList={apt / 'sources.list'}",
        "-o", f"Dir::Etc::SourceParts={apt / 'sources.list.d'}",
        "-o", f"Dir::State::Lists={apt / 'lists'}",
        "-o", f"Dir::Cache={apt / 'cache'}",
        # The build tree is not the sandbox user's to write.
        "-o", "APT::Sandbox::User=root",
        "-q",
    ]
    # An archive without the lists asked for fails its part of the update alone.
    update = subprocess.run(["apt-get", *options, "update"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    return options, update


# How apt-get says that it could not reach an archive (no network, no name
# resolution, a proxy that refuses), in its update and in a download.
FETCH_FAILED = "Failed to fetch"


def download_failure(failure, apt, update, what, needed_by):
    """The failure of a download through private_apt(`apt`)'s configuration,
    whose `update` ran first. When apt-get reached no archive, it says what
    could not be fetched, what cannot run without it and what still can,
    rather than the package manager's own words alone."""
    indexes = [path for path in (apt / "lists").iterdir() if "_Packages" in path.name or "_Sources" in path.name]
    refused = [line.strip() for line in str(failure).splitlines() if FETCH_FAILED in line]
    if indexes and not refused:
        return Failure(f"{failure}\nthe private apt-get update said:\n{update.stdout[-3000:]}")
    if not refused:
        refused = [line.strip() for line in update.stdout.splitlines() if FETCH_FAILED in line]
    said = "".join(f"  {line}\n" for line in refused[:6]) or f"{update.stdout[-1000:].rstrip()}\n"
    return Failure(
        f"cannot download {what}:\n"
        "apt-get could not fetch from the Debian archives this machine installs from:\n"
        + said
        + f"Without this download {needed_by} cannot run.\n"
          "Every other test needs no download: make check builds and runs them offline.\n"
          f"Once the archives can be reached, make downloads it once and keeps it in {apt.parent}.")


def fetch(work):
    source = work / "source"
    done = source / "unpacked"
    if done.exists():
        return False
    shutil.rmtree(source, ignore_errors=True)
    source.mkdir(parents=True)
    options, update = private_apt(work / "apt")
    try:
        run(["apt-get", *options, "source", "edk2"], cwd=source, progress=lambda _: ", downloading")
    except Failure as failure:
        raise download_failure(failure, work / "apt", update, "Debian's source package edk2 (some 17 MB)",
                               "the OVMF built here cannot be made, and the tests that boot it "
                               "(ovmf-build.* and board.*, labels ovmf-build and board)") from None
    trees = [path for path in source.iterdir() if path.is_dir() and (path / "edksetup.sh").exists()]
    if len(trees) != 1:
        raise Failure(f"apt-get source edk2 left no single source tree in {source}")
    trees[0].rename(source / "edk2")
    dsc = sorted(source.glob("edk2_*.dsc"))
    version = dsc[0].name.removeprefix("edk2_").removesuffix(".dsc") if dsc else "unknown"
    pristine = source / "pristine"
    pristine.mkdir()
    for name in (PLATFORM, FLASH):
        shutil.copy2(source / "edk2" / name, pristine / pathlib.Path(name).name)
    done.write_text(version + "\n")
    return True


def source_version(work):
    return (work / "source" / "unpacked").read_text().strip()


def stock_platform(work):
    """The PM base as Debian's source has it, where an older work directory
    moved it."""
    header = work / "source" / "edk2" / PM_BASE_HEADER
    text = read_exactly(header)
    if PM_BASE_MOVED not in text:
        return False
    with open(header, "w", newline="") as file:
        file.write(text.replace(PM_BASE_MOVED, PM_BASE_STOCK))
    return True


# --- 2. BaseTools ------------------------------------------------------------

# The Python the framework's tools run with: this one, which the bootstrap
# installed with what they import. Unset, BaseTools' own tests run `python`,
# which a minimal Debian does not have, and edksetup.sh takes the first
# python3 on the PATH.
PYTHON_ENVIRONMENT = {"PYTHON_COMMAND": sys.executable}


def base_tools(work, jobs):
    done = work / "source" / "basetools-built"
    if done.exists():
        return False
    run(["make", "-C", str(work / "source" / "edk2" / "BaseTools"), f"-j{jobs}"],
        log_file=work / "basetools.log", env=dict(os.environ, **PYTHON_ENVIRONMENT),
        progress=lambda _: f", log in {work / 'basetools.log'}")
    done.write_text("")
    return True


# --- 3. The workspace --------------------------------------------------------

def copy_release(release, workspace, name):
    """The integration's first step: the folder copied into the workspace under its
    name, and checked there."""
    target = workspace / name
    shutil.rmtree(target, ignore_errors=True)
    # copy2 keeps the times, so an unchanged release rebuilds nothing.
    shutil.copytree(release, target, copy_function=shutil.copy2)
    run(["sha256sum", "-c", "SHA256SUMS"], cwd=target)
    return target


# --- 4. The platform ---------------------------------------------------------

def crlf(lines):
    return "".join(line + "\r\n" for line in lines)


def flash_description(pristine, name, module):
    """The integration's second and third steps: the INF line in the volume of the
    boot-service drivers, and the rule OVMF lacks. The test's settings publisher goes into
    the same volume."""
    text = read_exactly(pristine)
    volume = text.index("[FV.DXEFV]")
    next_section = text.index("\n[", volume) + 1
    added = crlf(["# The HID probe driver and the test's settings publisher.",
                  f"INF {name}/{module}.inf",
                  f"INF {PUBLISHER}", ""])
    text = text[:next_section] + added + text[next_section:]
    return text + crlf(["", *BINARY_DRIVER_RULE])


def platform_description(pristine, name, module, value_lines, table_line):
    """The publisher as a component, and the integration's fourth step: the driver
    as a component with its platform values for this platform and, for a
    table of the platform's own, the table."""
    pcds = [*value_lines, *([table_line] if table_line is not None else [])]
    lines = ["", "[Components]", f"  {PUBLISHER}",
             f"  {name}/{module}.inf {{", "    <PcdsPatchableInModule>", *[f"      {line}" for line in pcds], "  }"]
    return read_exactly(pristine) + crlf(lines)


def platform_value_lines(cmake, release_copy, ecam_base, pm_timer_port):
    """The PCD lines that the release folder's tool writes for this
    platform's values."""
    output = run([cmake, f"-DECAM_BASE=0x{ecam_base:X}", f"-DPM_TIMER_PORT=0x{pm_timer_port:X}", "-P",
                  str(release_copy / "PlatformPcd.cmake")])
    lines = [line.strip() for line in output.splitlines() if line.strip().startswith(f"{TOKEN_SPACE}.Pcd")]
    if not lines:
        raise Failure(f"PlatformPcd.cmake wrote no PCD line: {output}")
    return lines


def table_line(cmake, release_copy, table):
    """The PCD line that the release folder's tool writes for `table`."""
    command = [cmake, f"-DTABLE={'' if table == EMPTY_TABLE else table}"]
    if table == EMPTY_TABLE:
        command.append("-DALLOW_EMPTY=ON")
    line = run([*command, "-P", str(release_copy / "ProbeTablePcd.cmake")]).strip()
    if "|{" not in line:
        raise Failure(f"ProbeTablePcd.cmake wrote no PCD line for {table!r}: {line}")
    return line


def long_value_line(release, where):
    """The PCD line of a value longer than the table, with its own maximum size:
    up to the image file's end, or one byte past it."""
    excess = release.file_after_table + (1 if where == "past-file-end" else 0)
    value = release.long_value(excess)
    return f"{release.table_pcd}|{{{', '.join(f'0x{byte:02X}' for byte in value)}}}|VOID*|{len(value)}"


def read_exactly(path):
    """The text with its line endings as they are (these files use CRLF)."""
    with open(path, newline="") as file:
        return file.read()


def write_if_changed(path, text):
    if not path.exists() or read_exactly(path) != text:
        with open(path, "w", newline="") as file:
            file.write(text)


def tree_digest(root):
    files = sorted(path for path in root.rglob("*") if path.is_file())
    return digest(*[(str(path.relative_to(root)).encode() + b"\0" + path.read_bytes()) for path in files])


def up_to_date(out, key):
    """Whether `out` holds what a build with `key` leaves: the firmware, or the
    build's refusal."""
    stored = out / "key"
    return stored.exists() and stored.read_text() == key and (
        (out / "refused").exists() or all((out / file).exists() for file in FIRMWARE_FILES))


def forget(out):
    for name in ["key", "refused", *FIRMWARE_FILES]:
        (out / name).unlink(missing_ok=True)


def build_firmware(work, workspace, test_packages, jobs, name, fdf, dsc, key, out, refusable=False, stable=False):
    """Builds the firmware into `out`. With `refusable`, a build that fails with
    the patcher's refusal leaves the file `refused` in place of the firmware.
    With `stable`, the framework's build sees the work directory at
    STABLE_WORK."""
    if up_to_date(out, key):
        return False
    edk2 = work / "source" / "edk2"
    write_if_changed(edk2 / FLASH, fdf)
    write_if_changed(edk2 / PLATFORM, dsc)
    out.mkdir(parents=True, exist_ok=True)
    forget(out)
    root, packages = (pathlib.Path(STABLE_WORK), pathlib.Path(STABLE_WORK) / TEST_PACKAGES_MOUNT) if stable \
        else (work, test_packages)
    seen_edk2, seen_workspace = root / "source" / "edk2", root / workspace.relative_to(work)
    environment = dict(os.environ, **PYTHON_ENVIRONMENT, WORKSPACE=str(seen_workspace),
                       EDK_TOOLS_PATH=str(seen_edk2 / "BaseTools"),
                       PACKAGES_PATH=f"{seen_workspace}:{seen_edk2}:{packages}")
    # edksetup.sh reads its arguments and unset variables: neither may leak in.
    script = (f"set --; set +u; cd {seen_edk2} && . ./edksetup.sh >/dev/null && "
              f"build -n {jobs} " + " ".join(BUILD_OPTIONS))
    command = stable_command(work, test_packages, script) if stable else ["bash", "-c", script]
    try:
        run(command, log_file=out / "build.log", env=environment, cwd=workspace, progress=modules_begun)
    except Failure:
        if not refusable or PATCHER_REFUSAL not in (out / "build.log").read_text(errors="replace"):
            raise
        log(f"{out.name}: the build refused the value: {PATCHER_REFUSAL}")
        (out / "refused").write_text(PATCHER_REFUSAL + "\n")
        (out / "key").write_text(key)
        return True
    for file in FIRMWARE_FILES:
        shutil.copy2(workspace / OUTPUT / file, out / file)
    (out / "key").write_text(key)
    return True


def copy_firmware(source, out, key):
    """The firmware of `source`, which its platform description makes the
    same: a table equal to the image's own changes no byte the dispatcher
    runs."""
    if up_to_date(out, key):
        return False
    out.mkdir(parents=True, exist_ok=True)
    forget(out)
    for file in FIRMWARE_FILES:
        shutil.copy2(source / file, out / file)
    (out / "build.log").write_text(f"the firmware of {source.name}, whose table is the same\n")
    (out / "key").write_text(key)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work-dir", required=True, type=pathlib.Path)
    parser.add_argument("--release", required=True, type=pathlib.Path, help="the release folder")
    parser.add_argument("--name", required=True, help="the release folder's package name")
    parser.add_argument("--module", help="the module the platform lists (default: --name)")
    parser.add_argument("--test-packages", required=True, type=pathlib.Path,
                        help="the folder that holds HidProbeTestPkg")
    parser.add_argument("--firmware", action="append", required=True, metavar="NAME=TABLE")
    parser.add_argument("--long-value", action="append", default=[], metavar="NAME=WHERE",
                        help="WHERE: to-file-end (built) or past-file-end (refused)")
    parser.add_argument("--jobs", type=int, help="jobs of the framework's build (default: as many as the build "
                                                  "that runs this step allows)")
    parser.add_argument("--cmake", default="cmake", help="runs the release folder's tools")
    add_value_options(parser)
    args = parser.parse_args()

    work = args.work_dir.resolve()
    workspace = work / "workspace"
    workspace.mkdir(parents=True, exist_ok=True)
    timer = Timer(count=3 + len(args.firmware) + len(args.long_value))
    jobs, said = (args.jobs, "--jobs") if args.jobs else build_jobs()
    log(f"OVMF with {args.module or args.name}, in {work}, {jobs} jobs ({said})")
    args.jobs = jobs
    try:
        timer.step("fetch the source package", lambda: fetch(work))
        log(f"edk2 source package {source_version(work)}")
        timer.step("the source as Debian ships it", lambda: stock_platform(work))
        timer.step("build BaseTools", lambda: base_tools(work, args.jobs))
        stable = namespaces_allowed(work)
        if not stable:
            log(f"no mount namespace to build in at {STABLE_WORK}: the framework's output names {work}, and a "
                "copy of it at another path builds every module again")
        release_copy = copy_release(args.release.resolve(), workspace, args.name)
        pristine = work / "source" / "pristine"
        module = args.module or args.name
        value_lines = platform_value_lines(args.cmake, release_copy, args.ecam_base, args.pm_timer_port)
        release = Release(release_copy, module)
        fdf = flash_description(pristine / pathlib.Path(FLASH).name, args.name, module)
        inputs = digest(source_version(work), BUILD_OPTIONS, module_digest(release_copy, args.name, module),
                        tree_digest(args.test_packages.resolve() / "HidProbeTestPkg"), fdf)
        as_built = None
        for firmware in args.firmware:
            firmware_name, _, table = firmware.partition("=")
            out = work / "firmware" / firmware_name
            if table and table != EMPTY_TABLE and as_built and release.table_bytes(table) == release.table_as_built:
                timer.step(f"firmware {firmware_name}, the same as {as_built.name}",
                           lambda: copy_firmware(as_built, out, digest(inputs, "as built", table)))
                continue
            line = table_line(args.cmake, release_copy, table) if table else None
            dsc = platform_description(pristine / pathlib.Path(PLATFORM).name, args.name, module, value_lines, line)
            timer.step(f"build firmware {firmware_name}", lambda: build_firmware(
                work, workspace, args.test_packages.resolve(), args.jobs, args.name, fdf, dsc,
                digest(inputs, dsc), out, stable=stable))
            if not table:
                as_built = out
        for firmware in args.long_value:
            firmware_name, _, where = firmware.partition("=")
            if where not in ("to-file-end", "past-file-end"):
                raise Failure(f"--long-value {firmware}: WHERE is to-file-end or past-file-end")
            dsc = platform_description(pristine / pathlib.Path(PLATFORM).name, args.name, module, value_lines,
                                       long_value_line(release, where))
            timer.step(f"build firmware {firmware_name}", lambda: build_firmware(
                work, workspace, args.test_packages.resolve(), args.jobs, args.name, fdf, dsc,
                digest(inputs, dsc), work / "firmware" / firmware_name, refusable=where == "past-file-end",
                stable=stable))
    except Failure as failure:
        print(f"build_ovmf: FAILED: {failure}", file=sys.stderr)
        return 1
    total = sum(seconds for _, seconds, _ in timer.steps)
    log(f"done in {total:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
