#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Packs a PE32+ image's headers: drops the MS-DOS stub program that the
linker writes after the MS-DOS header, keeps only the data directories up to
the base relocations' (the directories a UEFI loader reads, with the
certificate table's, which signing needs), places the PE headers right behind
the MS-DOS header, and moves every section's bytes forward by the space saved,
in whole units of the file alignment.

  pack_pe_headers.py IMAGE

A UEFI loader reads the MS-DOS header only for e_lfanew, copies SizeOfHeaders
bytes of headers and places each section from its PointerToRawData; nothing
in the image refers to a file offset but the section headers. It reads a data
directory only when NumberOfRvaAndSizes names it, and takes SizeOfOptionalHeader
to match that number (the PE/COFF format lets an image carry fewer than 16).
The linker (lld-link, which ignores /stub) writes a 56-byte stub program, all
16 directories (the driver has none but empty ones) and room for one section
header more than the image has: together five units of a 32-byte file
alignment, in a driver whose size is counted in them. RVAs do not change, so
the linker map stays the image's.
"""
import struct
import sys

DOS_HEADER_SIZE = 64
E_LFANEW = 0x3C
PE_SIGNATURE = b"PE\0\0"
COFF_HEADER_SIZE = 20
SECTION_HEADER_SIZE = 40
PE32_PLUS_MAGIC = 0x20B
# Data directories whose contents are found by file offset, not by RVA.
CERTIFICATE_DIRECTORY = 4
DEBUG_DIRECTORY = 6
# The directories kept: export, import, resource, exception, certificate and
# base relocation. A loader relocates an image by the last of them.
KEPT_DIRECTORIES = 6
DATA_DIRECTORY_SIZE = 8
DIRECTORIES_OFFSET = 112  # in the PE32+ optional header


def fail(message):
    sys.exit(f"pack_pe_headers.py: {message}")


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def pack(image):
    if image[:2] != b"MZ":
        fail("not a PE image (no MZ header)")
    pe = struct.unpack_from("<I", image, E_LFANEW)[0]
    if image[pe:pe + 4] != PE_SIGNATURE:
        fail("not a PE image (no PE signature)")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 4 + COFF_HEADER_SIZE
    if struct.unpack_from("<H", image, optional)[0] != PE32_PLUS_MAGIC:
        fail("not a PE32+ image")
    file_alignment = struct.unpack_from("<I", image, optional + 36)[0]
    size_of_headers = struct.unpack_from("<I", image, optional + 60)[0]
    directories = struct.unpack_from("<I", image, optional + 108)[0]
    for index in (CERTIFICATE_DIRECTORY, DEBUG_DIRECTORY):
        if index < directories and struct.unpack_from("<II", image, optional + 112 + 8 * index) != (0, 0):
            fail(f"data directory {index} refers to file offsets, which packing would move")

    kept = min(directories, KEPT_DIRECTORIES)
    for index in range(kept, directories):
        if struct.unpack_from("<II", image, optional + DIRECTORIES_OFFSET + 8 * index) != (0, 0):
            fail(f"data directory {index} is not empty and cannot be dropped")
    if optional_size != DIRECTORIES_OFFSET + DATA_DIRECTORY_SIZE * directories:
        fail("the optional header's size does not match its data directories")
    optional_header = bytearray(image[optional:optional + DIRECTORIES_OFFSET + DATA_DIRECTORY_SIZE * kept])
    struct.pack_into("<I", optional_header, 108, kept)
    coff = bytearray(image[pe:optional])
    struct.pack_into("<H", coff, 4 + 16, len(optional_header))
    table = image[optional + optional_size:optional + optional_size + SECTION_HEADER_SIZE * sections]
    moved = coff + optional_header + bytearray(table)
    packed = align_up(DOS_HEADER_SIZE + len(moved), file_alignment)
    saved = size_of_headers - packed
    if saved <= 0:
        return image
    dos = bytearray(image[:DOS_HEADER_SIZE])
    struct.pack_into("<I", dos, E_LFANEW, DOS_HEADER_SIZE)
    struct.pack_into("<I", moved, len(coff) + 60, packed)
    first_section = len(coff) + len(optional_header)
    for index in range(sections):
        at = first_section + SECTION_HEADER_SIZE * index
        raw_size, raw_offset = struct.unpack_from("<II", moved, at + 16)
        if raw_size == 0:
            continue
        if raw_offset < size_of_headers:
            fail("a section's bytes lie among the headers")
        struct.pack_into("<I", moved, at + 20, raw_offset - saved)
    headers = bytes(dos + moved)
    return headers + bytes(packed - len(headers)) + image[size_of_headers:]


def main():
    if len(sys.argv) != 2:
        fail("usage: pack_pe_headers.py IMAGE")
    path = sys.argv[1]
    with open(path, "rb") as file:
        image = file.read()
    packed = pack(image)
    if packed != image:
        with open(path, "wb") as file:
            file.write(packed)


if __name__ == "__main__":
    main()
