# SPDX-License-Identifier: BSD-2-Clause-Patent
"""What the firmware-build test reads from the release folder: the file GUID
and the probe table's patchable PCD from the module description, the protocol
from the dependency expression, and the image's entry point."""

import pathlib
import re
import struct
import uuid

PROBE_ENTRY_SIZE = 34
# What a value longer than the table carries past it: as an address, not
# canonical, so that a driver that read it as one would fault at once.
LONG_VALUE_FILL = 0xA5
TERMINATOR = bytes([0xFF, 0xFF, 0xFF, 0x00]) + bytes(30)


class Release:
    def __init__(self, folder, name):
        folder = pathlib.Path(folder)
        self.name = name
        self.image = (folder / f"{name}.efi").read_bytes()
        self.depex = (folder / f"{name}.depex").read_bytes()
        inf = (folder / f"{name}.inf").read_text()
        match = re.search(r"^\s*FILE_GUID\s*=\s*(\S+)", inf, re.M)
        if match is None:
            raise ValueError(f"{name}.inf names no FILE_GUID")
        self.file_guid = uuid.UUID(match.group(1))
        match = re.search(r"^\s*(\w+\.\w+)\|\{([^}]*)\}\|(0x[0-9A-Fa-f]+)\s*$", inf, re.M)
        if match is None:
            raise ValueError(f"{name}.inf has no patchable PCD entry NAME|{{...}}|OFFSET")
        self.table_pcd = match.group(1)
        self.table_as_built = bytes(int(item, 0) for item in match.group(2).split(","))
        self.table_offset = int(match.group(3), 0)

    @property
    def slots(self):
        return len(self.table_as_built) // PROBE_ENTRY_SIZE

    @property
    def file_after_table(self):
        """How many bytes of the image file follow the table."""
        return len(self.image) - self.table_offset - len(self.table_as_built)

    def long_value(self, excess):
        """The table as built, followed by `excess` bytes of LONG_VALUE_FILL:
        a value longer than the table, as a platform description that gives
        the PCD a maximum size of its own lets through."""
        return self.table_as_built + bytes([LONG_VALUE_FILL]) * excess

    @property
    def protocol_guid(self):
        """The GUID the dependency expression pushes (PUSH GUID END)."""
        if len(self.depex) != 18 or self.depex[0] != 0x02 or self.depex[17] != 0x08:
            raise ValueError(f"{self.name}.depex is not PUSH GUID END")
        return uuid.UUID(bytes_le=self.depex[1:17])

    @property
    def entry_point_rva(self):
        pe = struct.unpack_from("<I", self.image, 0x3C)[0]
        return struct.unpack_from("<I", self.image, pe + 24 + 16)[0]

    def table_bytes(self, setting):
        """The slots a table setting (CONTROLLER:ADDRESS:REGISTER;..., "" for
        none) fills, worked out here on their own rather than by the build's
        tool, so that the test does not take the tool's word."""
        table = b""
        for entry in filter(None, (item.strip() for item in setting.split(";"))):
            controller, address, register = (int(field, 0) for field in entry.split(":"))
            table += bytes([controller, address]) + struct.pack("<H", register) + bytes(30)
        return table + TERMINATOR * (self.slots - len(table) // PROBE_ENTRY_SIZE)
