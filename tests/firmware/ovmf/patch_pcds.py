# SPDX-License-Identifier: BSD-2-Clause-Patent
"""A release folder's patchable PCDs, and an image patched with them as a
firmware build patches its copy of a binary module.

The module description (.inf) gives each under [PatchPcd.X64] as
`TOKENSPACE.NAME|VALUE|0xOFFSET`: the value as built (a number, or a byte
array {0x01, ...} for the probe table) at its offset in the image file. The
package declaration (.dec) gives its datum type under [PcdsPatchableInModule]
(`TOKENSPACE.NAME|DEFAULT|TYPE|0xTOKEN`). The framework's build writes a value
the platform description sets at that offset, little-endian in the type's
width (a byte array as it is, zeros after it up to the built value's length),
and changes no other byte; so does patched() here, after checking that the
bytes there are the value as built, which a wrong offset would not be.
"""

import pathlib
import re

TOKEN_SPACE = "gHidProbeTokenSpaceGuid"
TYPE_BYTES = {"BOOLEAN": 1, "UINT8": 1, "UINT16": 2, "UINT32": 4, "UINT64": 8}

# Where OVMF's q35 (Debian's binary, and the firmware built here from its
# source) has ECAM and the PM timer (ICH9's power-management block at 0x600):
# what the platform description, or the stock board's patch, sets.
Q35_ECAM_BASE = 0xB0000000
Q35_PM_TIMER_PORT = 0x608
# The platform values the image runner's board was built at, as
# hidprobe-board-compare reads them from the image.
VALUES_LINE = re.compile(r"^values +the image's: ECAM (0x[0-9a-f]+), PM timer port (0x[0-9a-f]+)$", re.M)


def add_value_options(parser):
    """--ecam-base and --pm-timer-port: where the machine has ECAM and the PM
    timer, as its platform description sets them for the driver (q35's by
    default)."""
    parser.add_argument("--ecam-base", type=lambda text: int(text, 0), default=Q35_ECAM_BASE,
                        help=f"PcdEcamBase as the platform description sets it (default {Q35_ECAM_BASE:#x})")
    parser.add_argument("--pm-timer-port", type=lambda text: int(text, 0), default=Q35_PM_TIMER_PORT,
                        help=f"PcdPmTimerPort as the platform description sets it, where the calibration "
                             f"window runs (default {Q35_PM_TIMER_PORT:#x})")


class PcdError(ValueError):
    pass


class Pcd:
    def __init__(self, name, value, offset, datum_type):
        self.name = name              # TOKENSPACE.PcdName
        self.value = value            # as built: int, or bytes for VOID*
        self.offset = offset
        self.type = datum_type

    @property
    def size(self):
        return len(self.value) if isinstance(self.value, bytes) else TYPE_BYTES[self.type]

    def built_bytes(self):
        return self.value if isinstance(self.value, bytes) else self.value.to_bytes(self.size, "little")


def section(text, name):
    """The lines of section [name] of an .inf or .dec, comments dropped."""
    lines, inside = [], False
    for line in text.splitlines():
        stripped = line.split("#", 1)[0].strip()
        if stripped.startswith("["):
            inside = stripped.lower() == f"[{name.lower()}]"
        elif inside and stripped:
            lines.append(stripped)
    return lines


def parse_value(text):
    text = text.strip()
    if text.startswith("{"):
        return bytes(int(item, 0) for item in text.strip("{}").split(","))
    return int(text, 0)


def declared_types(dec_text):
    """TOKENSPACE.NAME -> datum type, from [PcdsPatchableInModule]."""
    types = {}
    for line in section(dec_text, "PcdsPatchableInModule"):
        fields = [field.strip() for field in re.split(r"\|(?![^{]*\})", line)]
        if len(fields) >= 3:
            types[fields[0]] = fields[2]
    return types


def module_pcds(inf_text, dec_text):
    """TOKENSPACE.NAME -> Pcd for each [PatchPcd.X64] line."""
    types = declared_types(dec_text)
    pcds = {}
    for line in section(inf_text, "PatchPcd.X64"):
        fields = [field.strip() for field in re.split(r"\|(?![^{]*\})", line)]
        if len(fields) != 3:
            raise PcdError(f"a [PatchPcd.X64] line that is not NAME|VALUE|OFFSET: {line}")
        name, value, offset = fields[0], parse_value(fields[1]), int(fields[2], 0)
        datum_type = types.get(name)
        if datum_type is None:
            raise PcdError(f"{name}: the package declaration does not declare it patchable")
        if isinstance(value, int) and datum_type not in TYPE_BYTES:
            raise PcdError(f"{name}: a number of type {datum_type}")
        pcds[name] = Pcd(name, value, offset, datum_type)
    return pcds


def full_name(name):
    return name if "." in name else f"{TOKEN_SPACE}.{name}"


def patched(image, pcds, values):
    """`image` with `values` (PCD name, with or without the token space ->
    int, or bytes for a byte array) written at their offsets."""
    out = bytearray(image)
    for name, value in values.items():
        pcd = pcds.get(full_name(name))
        if pcd is None:
            raise PcdError(f"{full_name(name)}: the module description gives no offset for it")
        end = pcd.offset + pcd.size
        if end > len(image) or image[pcd.offset:end] != pcd.built_bytes():
            raise PcdError(f"{pcd.name}: the {pcd.size} bytes at file offset {pcd.offset:#x} are not its value "
                           "as built: the offset does not name it")
        if isinstance(pcd.value, bytes):
            if not isinstance(value, bytes) or len(value) > pcd.size:
                raise PcdError(f"{pcd.name}: a byte array of at most {pcd.size} bytes, not {value!r}")
            data = value + bytes(pcd.size - len(value))
        else:
            if not isinstance(value, int) or not 0 <= value < 1 << 8 * pcd.size:
                raise PcdError(f"{pcd.name}: {value!r} does not fit its type {pcd.type}")
            data = value.to_bytes(pcd.size, "little")
        out[pcd.offset:end] = data
    return bytes(out)


def release_pcds(folder, module, package):
    """The module's PCDs, from the release folder's module description and
    package declaration."""
    folder = pathlib.Path(folder)
    return module_pcds((folder / f"{module}.inf").read_text(), (folder / f"{package}.dec").read_text())
