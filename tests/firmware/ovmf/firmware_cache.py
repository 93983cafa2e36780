# SPDX-License-Identifier: BSD-2-Clause-Patent
"""What lets a firmware build folder be copied (cp -a) to another build
folder and go on from where it was, rebuilding only what changed.

Two things kept it from that:

- Each firmware's key took in the whole release folder, the linker maps too.
  clang names each anonymous namespace in a map after its source file's path,
  so a build folder of a checkout at another path holds other maps (and other
  SHA256SUMS) around byte-identical images, and every firmware was built
  again. The key now takes what the firmware build reads of the folder: the
  package declaration, the module description and the binaries it names.
- The framework's output tree names every file by its absolute path, and its
  module makefiles (on which every object depends) list the rules in an order
  that follows the hashes of those paths. At another path the first build
  wrote every makefile anew and rebuilt all of OVMF's modules; rewriting the
  paths in place is not enough, since the order changes too. So the
  framework's build sees the work folder at one path wherever it lies:
  STABLE_WORK, a bind mount in a mount namespace of its own (unshare, as the
  user, no privilege needed), with the test packages at STABLE_WORK/test-packages.
  Each build has its own namespace, so builds of different folders never meet
  there. Where the kernel refuses user namespaces, the build runs at the
  folder's own path, as before.
"""

import hashlib
import shlex
import subprocess

from patch_pcds import section

# A directory every Debian system has (base-files), covered by the bind mount
# only inside the build's own mount namespace.
STABLE_WORK = "/mnt"
# The mount point for the test packages inside the work folder.
TEST_PACKAGES_MOUNT = "test-packages"


def digest(*parts):
    hasher = hashlib.sha256()
    for part in parts:
        hasher.update(part if isinstance(part, bytes) else str(part).encode())
        hasher.update(b"\0")
    return hasher.hexdigest()


def module_inputs(release, package, module):
    """The files of the release folder that a firmware listing `module` reads:
    the package declaration, the module description, and each file its
    [Binaries.X64] section names."""
    inf = release / f"{module}.inf"
    return [f"{package}.dec", inf.name] + [line.split("|")[1].strip()
                                           for line in section(inf.read_text(), "Binaries.X64") if "|" in line]


def module_digest(release, package, module):
    return digest(*[part for name in module_inputs(release, package, module)
                    for part in (name, (release / name).read_bytes())])


UNSHARE = ["unshare", "--user", "--map-root-user", "--mount"]


def namespaces_allowed(work):
    """Whether this process may make a user and mount namespace and bind
    mount the work folder at STABLE_WORK in it."""
    try:
        return subprocess.run([*UNSHARE, "mount", "--bind", str(work), STABLE_WORK], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def stable_command(work, test_packages, script):
    """`bash -c script` with the work folder at STABLE_WORK and the test
    packages at STABLE_WORK/test-packages, in a mount namespace of its own."""
    mount = work / TEST_PACKAGES_MOUNT
    mount.mkdir(exist_ok=True)
    inner = (f"mount --bind {shlex.quote(str(work))} {STABLE_WORK} && "
             f"mount --bind {shlex.quote(str(test_packages))} {STABLE_WORK}/{TEST_PACKAGES_MOUNT} && "
             f"exec bash -c {shlex.quote(script)}")
    return [*UNSHARE, "bash", "-c", inner]
