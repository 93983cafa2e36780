# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Firmware files in a flash image, as the PI specification lays them out:
firmware volumes, the files in them, their sections, and the volumes nested
in sections, LZMA-compressed ones included (OVMF keeps its DXE volume in one).
"""

import lzma
import struct
import uuid

FV_SIGNATURE = b"_FVH"
FFS_ATTRIB_LARGE_FILE = 0x01
FFS_TYPE_PAD = 0xF0

SECTION_GUID_DEFINED = 0x02
SECTION_PE32 = 0x10
SECTION_DXE_DEPEX = 0x13
SECTION_USER_INTERFACE = 0x15
SECTION_FIRMWARE_VOLUME_IMAGE = 0x17

LZMA_CUSTOM_DECOMPRESS = uuid.UUID("EE4E5898-3914-4259-9D6E-DC7BD79403CF").bytes_le


class FirmwareFile:
    def __init__(self, name, file_type, sections):
        self.name = name            # uuid.UUID
        self.type = file_type
        self.sections = sections    # [(section type, data)], nested ones flattened

    def sections_of(self, section_type):
        return [data for kind, data in self.sections if kind == section_type]


def align(value, alignment):
    return (value + alignment - 1) & ~(alignment - 1)


def size24(data, at):
    return data[at] | data[at + 1] << 8 | data[at + 2] << 16


def volume_files(volume):
    """The files of one firmware volume."""
    length, signature, _, header_length, _, ext_offset = struct.unpack_from("<Q4sIHHH", volume, 32)
    if signature != FV_SIGNATURE:
        raise ValueError("not a firmware volume")
    at = header_length
    if ext_offset:
        ext_size = struct.unpack_from("<I", volume, ext_offset + 16)[0]
        at = ext_offset + ext_size
    files = []
    end = min(length, len(volume))
    while True:
        at = align(at, 8)
        if at + 24 > end or volume[at:at + 16] == b"\xff" * 16:
            return files
        file_type, attributes = volume[at + 18], volume[at + 19]
        size, header = size24(volume, at + 20), 24
        if attributes & FFS_ATTRIB_LARGE_FILE:
            size, header = struct.unpack_from("<Q", volume, at + 24)[0], 32
        if size < header or at + size > end:
            raise ValueError(f"a file at {at:#x} runs past its volume")
        name = uuid.UUID(bytes_le=bytes(volume[at:at + 16]))
        if file_type != FFS_TYPE_PAD:
            sections = list(file_sections(volume[at + header:at + size]))
            files.append(FirmwareFile(name, file_type, sections))
            for kind, data in sections:
                if kind == SECTION_FIRMWARE_VOLUME_IMAGE:
                    files.extend(volume_files(data))
        at += size


def file_sections(data):
    """(type, data) of each section, those inside GUID-defined sections
    (decompressed when LZMA) included."""
    at = 0
    while at + 4 <= len(data):
        at = align(at, 4)
        if at + 4 > len(data):
            return
        size, kind, header = size24(data, at), data[at + 3], 4
        if size == 0xFFFFFF:
            size, header = struct.unpack_from("<I", data, at + 4)[0], 8
        if size < header or at + size > len(data):
            raise ValueError(f"a section at {at:#x} runs past its file")
        body = data[at + header:at + size]
        if kind == SECTION_GUID_DEFINED:
            definition = bytes(body[:16])
            data_offset = struct.unpack_from("<H", body, 16)[0] - header
            inner = body[data_offset:]
            if definition == LZMA_CUSTOM_DECOMPRESS:
                inner = lzma.decompress(bytes(inner), format=lzma.FORMAT_ALONE)
            yield from file_sections(inner)
        else:
            yield kind, bytes(body)
        at += size


def flash_files(flash):
    """Every file of every volume in a flash image (.fd). Volumes nested in
    files are read through their files, not found again by the scan."""
    files = []
    at = flash.find(FV_SIGNATURE)
    while at >= 0:
        start, resume = at - 40, at + 1
        if start >= 0 and start % 8 == 0:
            length = struct.unpack_from("<Q", flash, start + 32)[0]
            if 0 < length <= len(flash) - start:
                try:
                    files.extend(volume_files(memoryview(flash)[start:start + length]))
                    resume = start + length
                except ValueError:
                    pass
        at = flash.find(FV_SIGNATURE, resume)
    return files


def find_file(flash, name):
    """The files named `name` (a uuid.UUID) anywhere in the flash image."""
    return [file for file in flash_files(flash) if file.name == name]
