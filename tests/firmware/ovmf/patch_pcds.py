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

Until the release's module description lists the platform values, a module
description and package declaration of the same form are made from the
linker map and the image's section headers (stand_in()), as the release's
generator makes the probe table's line.
"""

import pathlib
import re
import struct

TOKEN_SPACE = "gHidProbeTokenSpaceGuid"
TYPE_BYTES = {"BOOLEAN": 1, "UINT8": 1, "UINT16": 2, "UINT32": 4, "UINT64": 8}
# The platform values the image carries: each one's symbol in the linker map
# (the PCD is "Pcd" + the symbol) and its type, in the package's order.
PLATFORM_VALUES = [
    ("EcamBase", "UINT64"), ("EcamSize", "UINT32"), ("PmTimerPort", "UINT16"), ("MirrorAreaBase", "UINT32"),
    ("ProbeBarAddress", "UINT32"), ("FsSclHighCount", "UINT16"), ("FsSclLowCount", "UINT16"), ("SdaHold", "UINT32"),
]

# Where OVMF's q35 (Debian's binary, and the firmware built here from its
# source) has ECAM and the PM timer (ICH9's power-management block at 0x600):
# what the platform description, or the stock board's patch, sets.
Q35_ECAM_BASE = 0xB0000000
Q35_PM_TIMER_PORT = 0x608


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


# --- the stand-in, from the linker map ---------------------------------------

def symbol_rvas(map_text):
    """Each symbol's RVA from an lld-link map: its address less the
    preferred load address."""
    base = re.search(r"Preferred load address is ([0-9a-fA-F]+)", map_text)
    if base is None:
        raise PcdError("the linker map gives no preferred load address")
    rvas = {}
    for line in map_text.splitlines():
        fields = line.split()
        if (len(fields) >= 3 and re.fullmatch(r"[0-9a-fA-F]{4}:[0-9a-fA-F]{8}", fields[0]) and
                re.fullmatch(r"[0-9a-fA-F]{8,16}", fields[2])):
            rvas.setdefault(fields[1], int(fields[2], 16) - int(base.group(1), 16))
    return rvas


def file_offset(image, rva):
    """Where `rva` lies in the image file, through its section headers (the
    packed headers put sections lower in the file than the linker did)."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    table = pe + 24 + optional_size
    for index in range(count):
        virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", image, table + 40 * index + 8)
        if address <= rva < address + min(virtual_size, raw_size):
            return raw_offset + rva - address
    raise PcdError(f"RVA {rva:#x} lies in no section's bytes in the file")


def with_lines(text, name, lines):
    """`text` with `lines` added at the end of its section [name]."""
    rows = text.splitlines(keepends=True)
    start = next((at for at, row in enumerate(rows) if row.strip().lower() == f"[{name.lower()}]"), None)
    if start is None:
        raise PcdError(f"no section [{name}] to add the platform values to")
    end = next((at for at in range(start + 1, len(rows)) if rows[at].strip().startswith("[")), len(rows))
    while end > start + 1 and not rows[end - 1].strip():
        end -= 1
    if not rows[end - 1].endswith("\n"):
        rows[end - 1] += "\n"
    return "".join(rows[:end] + [line + "\n" for line in lines] + rows[end:])


def stand_in(image, map_text, inf_text, dec_text):
    """The module description and package declaration with a [PatchPcd.X64]
    line and a declaration for each platform value, made from the linker map
    as the release's generator makes them."""
    rvas = symbol_rvas(map_text)
    lines, declarations = [], []
    for token, (symbol, datum_type) in enumerate(PLATFORM_VALUES, 2):
        if symbol not in rvas:
            raise PcdError(f"the linker map does not name {symbol}")
        offset = file_offset(image, rvas[symbol])
        value = int.from_bytes(image[offset:offset + TYPE_BYTES[datum_type]], "little")
        lines.append(f"  {TOKEN_SPACE}.Pcd{symbol}|0x{value:X}|0x{offset:08X}")
        declarations.append(f"  {TOKEN_SPACE}.Pcd{symbol}|0x{value:X}|{datum_type}|0x{token:08X}")
    return with_lines(inf_text, "PatchPcd.X64", lines), with_lines(dec_text, "PcdsPatchableInModule", declarations)


def without_platform_values(text):
    """An .inf or .dec without the lines of the platform values' PCDs."""
    names = tuple(f"{TOKEN_SPACE}.Pcd{symbol}|" for symbol, _ in PLATFORM_VALUES)
    return "".join(line for line in text.splitlines(keepends=True) if not line.strip().startswith(names))


def release_pcds(folder, module, package):
    """The module's PCDs from the release folder, and where the platform
    values' offsets came from: its module description, or (until it lists
    them) the stand-in."""
    folder = pathlib.Path(folder)
    inf_text = (folder / f"{module}.inf").read_text()
    dec_text = (folder / f"{package}.dec").read_text()
    pcds = module_pcds(inf_text, dec_text)
    if f"{TOKEN_SPACE}.Pcd{PLATFORM_VALUES[0][0]}" in pcds:
        return pcds, f"{module}.inf"
    image = (folder / f"{module}.efi").read_bytes()
    inf_text, dec_text = stand_in(image, (folder / f"{module}.map").read_text(), inf_text, dec_text)
    return module_pcds(inf_text, dec_text), f"{module}.map (the module description lists no platform value yet)"
