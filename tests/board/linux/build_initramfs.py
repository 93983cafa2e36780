#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Makes the kernel check's machine: Debian's kernel, and an initramfs of
busybox and the kernel modules that a PCI function with the given IDs needs,
with the check's init.

Every step keeps its result in the work directory and is skipped when it is
there, so that only the first run pays for the download:

1. fetch: the packages `scripts/bootstrap --unpacked` names, downloaded with
   `apt-get download` through an apt configuration of its own (deb lines for
   the archives the machine installs from, private lists and cache), so that
   the machine's apt and its boot are left alone; a metapackage (no files of
   its own, such as linux-image-amd64) is replaced by what it depends on;
2. the kernel: its image, and the modules the function needs, found as the
   kernel's own module tools find them: a module whose alias matches the
   function's modalias, the modules it depends on, and the module that gives
   I2C buses their character devices (by what it says it provides);
3. the initramfs: busybox, those modules with their load order, and the init
   script, as a newc archive with fixed times and owners, gzipped without a
   timestamp, so that the same inputs give the same bytes.

  build_initramfs.py --work-dir build/board-linux --bootstrap scripts/bootstrap \\
      --init tests/board/linux/init.sh --ids 8086:a0e9 --class 0x0c8000

The outputs: <work-dir>/vmlinuz, <work-dir>/initrd.gz and
<work-dir>/contents.txt (the packages and modules that went in).
"""

import argparse
import fnmatch
import gzip
import io
import pathlib
import shutil
import struct
import subprocess
import sys
import tarfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "firmware" / "ovmf"))
from build_ovmf import Failure, Timer, download_failure, private_apt, run  # noqa: E402

# What the module giving I2C buses their character devices (major 89) says
# it is: it has no alias to find it by.
I2C_CHARACTER_DEVICES = "I2C /dev entries driver"
MODULES_DIRECTORY = "modules"


def log(message):
    print(f"build_initramfs: {message}", flush=True)


# --- 1. The packages ---------------------------------------------------------

def fetch(work, bootstrap):
    debs = work / "debs"
    done = debs / "fetched"
    if done.exists():
        return False
    shutil.rmtree(debs, ignore_errors=True)
    debs.mkdir(parents=True)
    names = run(["sh", str(bootstrap), "--unpacked"]).split()
    if not names:
        raise Failure(f"{bootstrap} --unpacked names no package")
    options, update = private_apt(work / "apt", "deb")
    try:
        for name in names:
            download(options, name, debs)
    except Failure as failure:
        raise download_failure(failure, work / "apt", update,
                               f"Debian's kernel and busybox ({' '.join(names)}, some 72 MB)",
                               "the kernel check's machine cannot be made, and its test "
                               "(board-linux.kernel-driver, label board-linux)") from None
    done.write_text("".join(f"{deb.name}\n" for deb in sorted(debs.glob("*.deb"))))
    return True


def download(options, name, debs):
    before = set(debs.glob("*.deb"))
    run(["apt-get", *options, "download", name], cwd=debs)
    (deb,) = set(debs.glob("*.deb")) - before
    # A metapackage holds nothing but notes under usr/share.
    listing = run(["dpkg-deb", "--contents", str(deb)]).splitlines()
    if any(not line.startswith("d") and " ./usr/share/" not in line for line in listing):
        return
    depends = run(["dpkg-deb", "--field", str(deb), "Depends"]).strip()
    deb.unlink()
    if not depends:
        raise Failure(f"{name} has neither files nor dependencies")
    for dependency in depends.split(","):
        download(options, dependency.split("|")[0].split("(")[0].strip(), debs)


def package_holding(work, path_prefix):
    """The downloaded package with a file under `path_prefix`."""
    for deb in sorted((work / "debs").glob("*.deb")):
        listing = run(["dpkg-deb", "--contents", str(deb)])
        if f" ./{path_prefix}" in listing:
            return deb
    raise Failure(f"no downloaded package holds {path_prefix}")


def members(deb):
    """The package's regular files as (path without ./, stream), read as the
    package is unpacked: the modules need never all be on disk."""
    process = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", str(deb)], stdout=subprocess.PIPE)
    whole = False
    try:
        with tarfile.open(fileobj=process.stdout, mode="r|") as archive:
            for member in archive:
                if member.isfile():
                    yield member.name.removeprefix("./"), archive.extractfile(member)
        whole = True
    finally:
        process.stdout.close()
        if not whole:
            process.kill()  # the reader stopped early
        status = process.wait()
    if status != 0:
        raise Failure(f"dpkg-deb --fsys-tarfile {deb} failed ({status})")


# --- 2. The kernel and its modules -------------------------------------------

def module_info(elf):
    """The fields of a kernel module's .modinfo section, as (key, value)."""
    if elf[:4] != b"\x7fELF" or elf[4] != 2 or elf[5] != 1:
        return []
    section_headers, = struct.unpack_from("<Q", elf, 0x28)
    entry_size, count, names_index = struct.unpack_from("<HHH", elf, 0x3A)
    sections = [struct.unpack_from("<IIQQQQIIQQ", elf, section_headers + i * entry_size) for i in range(count)]
    names = sections[names_index][4]
    for name, _, _, _, offset, size, *_ in sections:
        if elf[names + name:elf.index(b"\0", names + name)] == b".modinfo":
            fields = elf[offset:offset + size].split(b"\0")
            return [tuple(field.decode(errors="replace").split("=", 1)) for field in fields if b"=" in field]
    return []


def modalias(ids, class_code):
    vendor, device = (int(half, 16) for half in ids.split(":"))
    # The model's Subsystem IDs are 0.
    return (f"pci:v{vendor:08X}d{device:08X}sv{0:08X}sd{0:08X}"
            f"bc{class_code >> 16:02X}sc{class_code >> 8 & 0xFF:02X}i{class_code & 0xFF:02X}")


def module_name(text):
    """A module's name as the kernel compares them: - and _ are the same."""
    return text.replace("-", "_")


def choose_modules(infos, wanted_alias):
    """The modules to load, dependencies first, each with why."""
    chosen, why = [], {}

    def take(name, reason):
        if name in why:
            return
        for dependency in filter(None, infos[name].get("depends", "").split(",")):
            take(module_name(dependency), f"{name} depends on it")
        why[name] = reason
        chosen.append(name)

    for name, info in sorted(infos.items()):
        for alias in info.get("aliases", []):
            if fnmatch.fnmatchcase(wanted_alias, alias):
                take(name, f"its alias {alias} matches {wanted_alias}")
        if info.get("description") == I2C_CHARACTER_DEVICES:
            take(name, f"it says it is the {I2C_CHARACTER_DEVICES}")
    if not any("alias" in reason for reason in why.values()):
        raise Failure(f"no module of the kernel has an alias matching {wanted_alias}")
    if not any(I2C_CHARACTER_DEVICES in reason for reason in why.values()):
        raise Failure(f"no module of the kernel says it is the {I2C_CHARACTER_DEVICES}")
    return chosen, why


def kernel(work, ids, class_code):
    done = work / "kernel" / "unpacked"
    key = f"{modalias(ids, class_code)}\n"
    if done.exists() and done.read_text() == key:
        return False
    target = work / "kernel"
    shutil.rmtree(target, ignore_errors=True)
    (target / MODULES_DIRECTORY).mkdir(parents=True)
    deb = package_holding(work, "boot/vmlinuz-")
    # First pass: every module's name, aliases, dependencies and description.
    infos, paths = {}, {}
    for path, stream in members(deb):
        if path.startswith("boot/vmlinuz-"):
            (target / "vmlinuz").write_bytes(stream.read())
        elif path.startswith("lib/modules/") and path.endswith(".ko"):
            fields = module_info(stream.read())
            name = next((module_name(value) for key, value in fields if key == "name"), None)
            if name is None:
                continue
            infos[name] = {
                "aliases": [value for key, value in fields if key == "alias"],
                "depends": next((value for key, value in fields if key == "depends"), ""),
                "description": next((value for key, value in fields if key == "description"), ""),
            }
            paths[path] = name
    if not (target / "vmlinuz").exists():
        raise Failure(f"{deb.name} holds no kernel image")
    chosen, why = choose_modules(infos, modalias(ids, class_code))
    # Second pass: the chosen modules' files.
    for path, stream in members(deb):
        if paths.get(path) in chosen:
            (target / MODULES_DIRECTORY / f"{paths[path]}.ko").write_bytes(stream.read())
    (target / MODULES_DIRECTORY / "order").write_text("".join(f"{name}\n" for name in chosen))
    (target / "modules-why.txt").write_text("".join(f"{name}: {why[name]}\n" for name in chosen))
    done.write_text(key)
    return True


# --- 3. The initramfs --------------------------------------------------------

def newc(entries):
    """A newc cpio archive of (path, mode, data) entries, directories with
    data None; owners root, times 0."""
    out = io.BytesIO()

    def add(name, mode, data, inode):
        encoded = name.encode() + b"\0"
        fields = [inode, mode, 0, 0, 1 if data is not None else 2, 0, len(data or b""), 0, 0, 0, 0,
                  len(encoded), 0]
        out.write(b"070701" + "".join(f"{field:08X}" for field in fields).encode() + encoded)
        out.write(b"\0" * (-out.tell() % 4))
        out.write(data or b"")
        out.write(b"\0" * (-out.tell() % 4))

    for inode, (name, mode, data) in enumerate(entries, start=1):
        add(name, mode, data, inode)
    add("TRAILER!!!", 0, b"", 0)
    return out.getvalue()


def initramfs(work, init):
    busybox_deb = package_holding(work, "bin/busybox")
    busybox = next((stream.read() for path, stream in members(busybox_deb) if path == "bin/busybox"), None)
    if busybox is None:
        raise Failure(f"{busybox_deb.name} holds no bin/busybox")
    modules = work / "kernel" / MODULES_DIRECTORY
    directory, executable, plain = 0o040755, 0o100755, 0o100644
    entries = [(name, directory, None) for name in ("bin", "dev", "proc", "sys", MODULES_DIRECTORY)]
    entries += [("bin/busybox", executable, busybox), ("init", executable, init.read_bytes())]
    entries += [(f"{MODULES_DIRECTORY}/{path.name}", plain, path.read_bytes()) for path in sorted(modules.iterdir())]
    archive = gzip.compress(newc(entries), compresslevel=6, mtime=0)
    (work / "initrd.gz").write_bytes(archive)
    shutil.copy2(work / "kernel" / "vmlinuz", work / "vmlinuz")
    (work / "contents.txt").write_text(
        "packages:\n" + (work / "debs" / "fetched").read_text() +
        "modules, in load order:\n" + (work / "kernel" / "modules-why.txt").read_text())
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work-dir", required=True, type=pathlib.Path)
    parser.add_argument("--bootstrap", required=True, type=pathlib.Path, help="scripts/bootstrap")
    parser.add_argument("--init", required=True, type=pathlib.Path, help="the initramfs's /init")
    parser.add_argument("--ids", required=True, help="VENDOR:DEVICE in hex, as the function presents them")
    parser.add_argument("--class", dest="class_code", required=True, type=lambda text: int(text, 0),
                        help="the function's class code, such as 0x0c8000")
    args = parser.parse_args()
    args.work_dir.mkdir(parents=True, exist_ok=True)
    timer = Timer(log, count=3)
    started = time.monotonic()
    try:
        timer.step("fetch Debian's kernel and busybox", lambda: fetch(args.work_dir, args.bootstrap))
        timer.step("the kernel and the modules the function needs",
                   lambda: kernel(args.work_dir, args.ids, args.class_code))
        timer.step("the initramfs", lambda: initramfs(args.work_dir, args.init))
    except Failure as failure:
        print(f"build_initramfs: {failure}", file=sys.stderr)
        return 1
    log(f"done in {time.monotonic() - started:.0f} s: {args.work_dir / 'vmlinuz'}, {args.work_dir / 'initrd.gz'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
