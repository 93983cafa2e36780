#!/usr/bin/python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Writes what a platform's firmware build needs to take the driver image as a
binary module: its dependency expression (<name>.depex), its module
description (<name>.inf) and the package declaration (<name>.dec) of its
patchable probe table and platform values, next to the image. Another module of the same package
(the debug flavour: --package names the package, whose declaration that
module shares) gets its dependency expression and module description alone.

The protocol GUID of the dependency expression is read from the driver's own
header, so that the firmware waits for exactly the protocol the driver looks
up. The probe table's place in the image file is computed from the linker map
and the image's section headers, and the bytes found there must be the table
the build configured: a platform's firmware build patches its own table in at
that offset, with no compiler. So is each platform value's (--platform-value,
in the order of their token numbers, after the table's). The package's own
module also gets the release folder's README.txt (--readme-template), which
names the values as found in the image.

  module_package.py --name HidProbeDxe --file-guid GUID --version 1.0 \
      --guid-header probe/Settings.h --guid-name SettingsProtocolGuid \
      --image build/image/HidProbeDxe.efi --map build/image/HidProbeDxe.map \
      --table-symbol ProbeTable --table-value '{0x01, 0x10, ...}' \
      --package-guid GUID --token-space gHidProbeTokenSpaceGuid=GUID \
      --pcd-name PcdProbeTable --out-dir build/image \
      [--platform-value EcamBase:UINT64:0xC0000000 ...] \
      [--package HidProbeDxe --note 'The debug flavour of ...']
"""
import argparse
import pathlib
import re
import struct
import sys

# Opcodes of the PI dependency-expression encoding.
DEPEX_PUSH = 0x02
DEPEX_END = 0x08

# sizeof(ProbeEntry) and the ControllerIndex that ends the table,
# probe/ProbeTable.h.
PROBE_ENTRY_SIZE = 34
PROBE_TABLE_END = 0xFF

# The bytes of each type a platform value may have, and the hexadecimal digits
# it is written with.
TYPE_BYTES = {"UINT16": 2, "UINT32": 4, "UINT64": 8}
TYPE_DIGITS = {"UINT16": 4, "UINT32": 8, "UINT64": 8}

# What a platform description's author needs of each platform value
# (include/PlatformValues.h): what it is, what the build and the image check
# (cmake/PlatformChecks.cmake, probe/PlatformWindows.cpp), and where the
# board's own value is found.
PLATFORM_VALUE_NOTES = {
    "EcamBase": "PCI Express configuration space (ECAM): bus 0's configuration space begins "
                "here. Not 0, aligned to PcdEcamSize, below 2^36, and clear of the mirror area and "
                "the probe window. The board's value is its firmware's PCI Express base address "
                "(the platform's own PcdPciExpressBaseAddress), the base address in the ACPI MCFG "
                "table.",
    "EcamSize": "The bytes of ECAM the platform decodes, 1 MiB a bus: a power of two from "
                "0x00100000 to 0x10000000 (256 buses). The board's value is the platform's own "
                "PcdPciExpressBaseSize, or the MCFG table's bus range (end - start + 1) MiB.",
    "PmTimerPort": "The I/O port of the ACPI PM timer's counter, PM_TMR: not 0, dword-aligned. "
                   "The board's value is its ACPI I/O base + 8 (the platform's own ACPI I/O base "
                   "PCD, PMBASE), the FADT's PM_TMR_BLK.",
    "MirrorAreaBase": "The 64 KiB configuration-space mirror area, controller i's mirror "
                      "0x1000 + 0x2000 x i into it, or 0 where the platform has none. Otherwise "
                      "aligned to 64 KiB, at or above 0x10000000 and clear of ECAM. The board's "
                      "value is where its early firmware placed the hub's configuration mirrors.",
    "ProbeBarAddress": "BAR0 that the driver gives I2C controller 1 while it probes: 4 KiB of "
                       "MMIO below 4 GiB that nothing else decodes meanwhile. Not 0, 4 KiB-aligned, "
                       "clear of ECAM and the mirror area. The board's value is a free page of its "
                       "PCI memory aperture that no device's BAR takes before the driver runs.",
    "FsSclHighCount": "IC_FS_SCL_HCNT, the fast-mode SCL high count: SCL is high for HCNT + "
                      "IC_FS_SPKLEN + 7 controller clocks. Above IC_FS_SPKLEN + 5, at most 0xFFFF. "
                      "PlatformPcd.cmake in this folder computes it from the controllers' input "
                      "clock (I2C_CLOCK_HZ), the board's I2C clock.",
    "FsSclLowCount": "IC_FS_SCL_LCNT, the fast-mode SCL low count: SCL is low for LCNT + 1 "
                     "controller clocks. Above IC_FS_SPKLEN + 7, at most 0xFFFF. PlatformPcd.cmake "
                     "computes it with the high count.",
    "SdaHold": "IC_SDA_HOLD: the transmit hold in bits 15:0, the receive hold in bits 23:16, in "
               "controller clocks; bits 31:24 0, the transmit hold from 1 to the low count less 1, "
               "the receive hold at most the low count less 1. PlatformPcd.cmake computes it with "
               "the counts (440 ns).",
}

REGISTRY_FORMAT = re.compile(r"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$")
NUMBER = r"\s*(0[xX][0-9A-Fa-f]+|[0-9]+)\s*"


def fail(message):
    sys.exit(f"module_package.py: {message}")


def guid_from_header(path, name):
    """The fields of `constexpr EFI_GUID <name> = {D1, D2, D3, {D4 x 8}};`."""
    text = path.read_text()
    pattern = (re.escape(name) + r"\s*=\s*\{" + NUMBER + "," + NUMBER + "," + NUMBER +
               r",\s*\{([^}]*)\}\s*\}\s*;")
    match = re.search(pattern, text)
    if match is None:
        fail(f"{path} has no EFI_GUID initialiser named {name}")
    data1, data2, data3 = (int(match.group(i), 0) for i in (1, 2, 3))
    data4 = [int(item, 0) for item in match.group(4).split(",") if item.strip()]
    if (data1 >= 1 << 32 or data2 >= 1 << 16 or data3 >= 1 << 16 or len(data4) != 8 or
            any(byte > 0xFF for byte in data4)):
        fail(f"{path}: {name} is not a GUID: {match.group(0)}")
    return data1, data2, data3, data4


def guid_bytes(fields):
    # The UEFI layout: Data1 to Data3 little-endian, Data4 as bytes in order.
    data1, data2, data3, data4 = fields
    return struct.pack("<IHH", data1, data2, data3) + bytes(data4)


def guid_text(fields):
    data1, data2, data3, data4 = fields
    return (f"{data1:08X}-{data2:04X}-{data3:04X}-{data4[0]:02X}{data4[1]:02X}-" +
            "".join(f"{byte:02X}" for byte in data4[2:]))


def guid_fields_text(text):
    """The C initialiser of a registry-format GUID, as a package declaration
    writes it."""
    digits = text.replace("-", "")
    data4 = ", ".join(f"0x{digits[i:i + 2]}" for i in range(16, 32, 2))
    return f"{{0x{digits[0:8]}, 0x{digits[8:12]}, 0x{digits[12:16]}, {{{data4}}}}}"


class Table:
    """Where the probe table lies in the image file and the value it holds."""

    def __init__(self, offset, value):
        self.offset = offset
        self.value = value


class PlatformValue:
    """A platform value: its name in the image, type, value as built and its
    offset in the image file."""

    def __init__(self, name, type_name, value, offset=None):
        self.name = name
        self.type = type_name
        self.value = value
        self.offset = offset

    def text(self):
        return f"0x{self.value:0{TYPE_DIGITS[self.type]}X}"

    def bytes(self):
        return self.value.to_bytes(TYPE_BYTES[self.type], "little")


def parse_platform_value(text):
    """NAME:TYPE:VALUE, the value in decimal or 0x hex."""
    fields = text.split(":")
    if len(fields) != 3 or fields[1] not in TYPE_BYTES or fields[0] not in PLATFORM_VALUE_NOTES:
        fail(f"platform value \"{text}\" is not NAME:TYPE:VALUE with a platform value's name and "
             f"one of {', '.join(TYPE_BYTES)}")
    try:
        value = int(fields[2], 0)
    except ValueError:
        fail(f"platform value \"{text}\": \"{fields[2]}\" is not a number")
    if not 0 <= value < 1 << (8 * TYPE_BYTES[fields[1]]):
        fail(f"platform value \"{text}\" does not fit its type")
    return PlatformValue(fields[0], fields[1], value)


def symbol_addresses(map_text):
    """Every symbol of an lld-link map as (name, address), the address being
    the preferred load address plus the RVA."""
    symbols = []
    for line in map_text.splitlines():
        fields = line.split()
        if (len(fields) >= 3 and re.fullmatch(r"[0-9a-fA-F]{4}:[0-9a-fA-F]{8}", fields[0]) and
                re.fullmatch(r"[0-9a-fA-F]{8,16}", fields[2])):
            symbols.append((fields[1], int(fields[2], 16)))
    return symbols


def preferred_base(map_text):
    match = re.search(r"Preferred load address is ([0-9a-fA-F]+)", map_text)
    if match is None:
        fail("the linker map gives no preferred load address")
    return int(match.group(1), 16)


def section_headers(image):
    """(name, virtual address, virtual size, file offset, size in file) of
    each section of a PE32+ image."""
    if image[:2] != b"MZ":
        fail("the image is not a PE image (no MZ header)")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        fail("the image is not a PE image (no PE signature)")
    count, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    first = pe + 24 + optional_size
    sections = []
    for index in range(count):
        name, virtual_size, address, raw_size, raw_offset = struct.unpack_from(
            "<8sIIII", image, first + 40 * index)
        sections.append((name.rstrip(b"\0").decode("ascii", "replace"), address, virtual_size, raw_offset,
                         raw_size))
    return sections


def locate(image, map_text, symbol, value, what):
    """The offset in the image file of `symbol`, which must hold the bytes
    `value` (`what` they are, for messages): the symbol's RVA from the map,
    placed in the file through the header of the section that holds it.
    Whatever the file alignment, only these bytes are loaded at the symbol."""
    size = len(value)
    base = preferred_base(map_text)
    # Decorated C++ names begin "?Name@@".
    symbols = symbol_addresses(map_text)
    found = [address for name, address in symbols if name == symbol or name.startswith(f"?{symbol}@@")]
    if len(found) != 1:
        fail(f"the linker map names {symbol} {len(found)} times, not once")
    rva = found[0] - base
    later = [address - base for _, address in symbols if address - base > rva]
    if later and min(later) < rva + size:
        fail(f"{symbol} at RVA {rva:#x} is shorter than the {size} bytes of {what}: "
             f"the next symbol begins at RVA {min(later):#x}")
    for name, address, virtual_size, raw_offset, raw_size in section_headers(image):
        if address <= rva < address + virtual_size:
            if rva + size > address + min(virtual_size, raw_size):
                fail(f"{symbol} at RVA {rva:#x} does not lie in the file's bytes of section {name}: "
                     "a value in uninitialised data cannot be patched")
            offset = raw_offset + rva - address
            if image[offset:offset + size] != bytes(value):
                fail(f"the {size} bytes at file offset {offset:#x} ({symbol}, section {name}) are not "
                     f"{what}")
            return offset
    fail(f"no section of the image holds {symbol} at RVA {rva:#x}")


def locate_table(image, map_text, symbol, value):
    return Table(locate(image, map_text, symbol, value, "the configured probe table"), value)


def locate_platform_value(image, map_text, value):
    value.offset = locate(image, map_text, value.name, value.bytes(),
                          f"the configured {value.name}, {value.text()}")
    return value


def byte_array_text(value):
    return "{" + ", ".join(f"0x{byte:02X}" for byte in value) + "}"


def parse_byte_array(text):
    items = text.strip().removeprefix("{").removesuffix("}").split(",")
    try:
        value = [int(item, 0) for item in items]
    except ValueError:
        fail(f"table value \"{text}\" is not a byte array")
    if not value or any(byte > 0xFF or byte < 0 for byte in value):
        fail(f"table value \"{text}\" is not a byte array")
    return value


def comment(text, first="#", rest="#"):
    """`text` as comment lines of at most 80 characters, the first opened
    with `first`, the others with `rest`."""
    lines, line = [], first
    for word in text.split():
        if len(line) + 1 + len(word) > 80:
            lines.append(line)
            line = rest
        line += " " + word
    return "\n".join(lines + [line]) + "\n"


def module_description(name, package, file_guid, version, protocol, pcd, table, token_space, values, note):
    value_lines = "".join(f"  {token_space}.Pcd{value.name}|{value.text()}|0x{value.offset:08X}\n"
                          for value in values)
    if values:
        value_lines = f"  ## The platform values as built, each at its offset in {name}.efi.\n" + value_lines
    return f"""## @file
# {name} as a binary module: the prebuilt image, its dependency expression,
# its probe table and its platform values, which a platform description may
# set (see {package}.dec).
# Generated by the {package} build from its settings; change those, not this file.
#
{comment(note) + "#" + chr(10) if note else ""}# The dependency expression holds the driver back until the settings protocol
# {protocol} is installed.
#
# SPDX-License-Identifier: BSD-2-Clause-Patent
##

[Defines]
  INF_VERSION    = 0x0001001B
  BASE_NAME      = {name}
  FILE_GUID      = {file_guid}
  MODULE_TYPE    = DXE_DRIVER
  VERSION_STRING = {version}

[Packages]
  {package}/{package}.dec

[Binaries.X64]
  PE32|{name}.efi|*
  DXE_DEPEX|{name}.depex|*

[PatchPcd.X64]
  ## The probe table as built, at its offset in {name}.efi.
  {pcd}|{byte_array_text(table.value)}|0x{table.offset:08X}
{value_lines}"""


def package_declaration(name, package_guid, version, token_space, token_space_guid, pcd, table, values):
    slots = len(table.value) // PROBE_ENTRY_SIZE
    declarations = "".join(
        comment(PLATFORM_VALUE_NOTES[value.name], "  ##", "  # ") +
        f"  {token_space}.Pcd{value.name}|{value.text()}|{value.type}|0x{token:08X}\n"
        for token, value in enumerate(values, start=2))
    return f"""## @file
# The package that {name}'s release folder forms: it declares the module's
# probe table and platform values as patchable PCDs, so that a platform
# description sets them and the firmware build patches them into the image of
# the module it lists, {name}.efi or its debug flavour's. Each is declared
# with the value the images were built with.
# Generated by the {name} build from its settings; change those, not this file.
#
# SPDX-License-Identifier: BSD-2-Clause-Patent
##

[Defines]
  DEC_SPECIFICATION = 0x0001001B
  PACKAGE_NAME      = {name}
  PACKAGE_GUID      = {package_guid}
  PACKAGE_VERSION   = {version}

[Guids]
  {token_space} = {guid_fields_text(token_space_guid)}

[PcdsPatchableInModule]
  ## The devices the driver probes, in order: {slots} slots of {PROBE_ENTRY_SIZE} bytes, each
  #  ControllerIndex (0 to 7), TargetAddress (7-bit), DescriptorRegister (16-bit,
  #  little-endian) and 30 bytes of 0 that receive the HID descriptor. The first
  #  slot whose ControllerIndex is 0xFF (FF FF FF 00 and 30 bytes of 0) ends the
  #  table, so a table holds at most {slots - 1} devices; fill every slot after
  #  it with the same. ProbeTablePcd.cmake in this folder writes the value from
  #  a CONTROLLER:ADDRESS:REGISTER;... setting, with the build's checks.
  {pcd}|{byte_array_text(table.value)}|VOID*|0x00000001
{declarations}"""


def table_entries_text(table):
    """The probe table's devices, a line each, as far as its terminator."""
    lines = []
    for slot in range(0, len(table.value), PROBE_ENTRY_SIZE):
        controller, address, low, high = table.value[slot:slot + 4]
        if controller == PROBE_TABLE_END:
            break
        lines.append(f"    entry {len(lines) + 1}: controller {controller}, target 0x{address:02X}, "
                     f"descriptor register 0x{high << 8 | low:04X}")
    if not lines:
        lines.append("    no device: the driver only prepares and restores controller 1")
    return "\n".join(lines)


def khz_text(clock_hz, clocks):
    return f"{clock_hz / clocks / 1000:.3f} kHz"


def bus_timing_text(values, spike_length, clock_hz):
    """What the counts the images hold make of the controllers' clock: the
    clock they were computed for, or the simulated board's 100 MHz."""
    by_name = {value.name: value.value for value in values}
    high = by_name["FsSclHighCount"] + spike_length + 7
    low = by_name["FsSclLowCount"] + 1
    hold = by_name["SdaHold"]
    lines = [f"SCL high {high} and low {low} controller clocks (IC_FS_SPKLEN {spike_length}),",
             f"SDA hold {hold & 0xFFFF} clocks transmitting, {hold >> 16 & 0xFF} receiving:"]
    if clock_hz:
        lines.append(f"SCL {khz_text(clock_hz, high + low)} on the {clock_hz} Hz clock they were computed for")
    else:
        lines += [f"SCL {khz_text(100_000_000, high + low)} on a 100 MHz controller clock; another clock",
                  "needs other counts (PlatformPcd.cmake -DI2C_CLOCK_HZ=...)"]
    return ("\n" + " " * 18).join(lines)


def release_readme(template, fields, table, values, spike_length, clock_hz):
    """The release folder's README.txt: `template` without its leading "# "
    lines, with its @NAME@ fields filled, the built values among them as
    the image holds them. Every
    platform value must have its place, and no field may stay unfilled."""
    lines = template.splitlines(keepends=True)
    while lines and lines[0].startswith("# "):
        lines.pop(0)
    template = "".join(lines)
    filled = dict(fields)
    filled["PROBE_TABLE"] = table_entries_text(table)
    filled["SLOTS"] = str(len(table.value) // PROBE_ENTRY_SIZE)
    filled["BUS_TIMING"] = bus_timing_text(values, spike_length, clock_hz)
    for value in values:
        if f"@{value.name}@" not in template:
            fail(f"the README template has no place for the platform value {value.name}")
        filled[value.name] = value.text().ljust(10)

    def fill(match):
        if match.group(1) not in filled:
            fail(f"the README template's field @{match.group(1)}@ has no value")
        return filled[match.group(1)]
    title, rule, rest = re.sub(r"@([A-Za-z_]+)@", fill, template).split("\n", 2)
    # The title's rule as long as the title it underlines, whatever was filled in.
    return "\n".join([title, "=" * len(title) if set(rule) == {"="} else rule, rest])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", required=True)
    parser.add_argument("--file-guid", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--guid-header", required=True, type=pathlib.Path)
    parser.add_argument("--guid-name", required=True)
    parser.add_argument("--image", required=True, type=pathlib.Path)
    parser.add_argument("--map", required=True, type=pathlib.Path)
    parser.add_argument("--table-symbol", required=True)
    parser.add_argument("--table-value", required=True, help="the configured table, as a byte array")
    parser.add_argument("--package-guid", required=True)
    parser.add_argument("--token-space", required=True, help="NAME=GUID of the PCD's token space")
    parser.add_argument("--pcd-name", required=True)
    parser.add_argument("--out-dir", required=True, type=pathlib.Path)
    parser.add_argument("--platform-value", action="append", default=[],
                        help="NAME:TYPE:VALUE of a platform value as built, in token order")
    parser.add_argument("--package", help="the package the module belongs to (default: --name, whose "
                        "declaration this writes; another's is not written)")
    parser.add_argument("--note", default="", help="a paragraph for the module description's header")
    parser.add_argument("--readme-template", type=pathlib.Path,
                        help="writes the release folder's README.txt from this template (the package's module)")
    parser.add_argument("--readme-field", action="append", default=[], help="NAME=TEXT for the README's @NAME@")
    parser.add_argument("--spike-length", type=int, default=5, help="the IC_FS_SPKLEN the counts were built for")
    parser.add_argument("--i2c-clock-hz", type=int, default=0, help="the controllers' clock the counts were "
                        "computed for, if they were")
    args = parser.parse_args()
    package = args.package or args.name

    token_space, _, token_space_guid = args.token_space.partition("=")
    for what, guid in (("file GUID", args.file_guid), ("package GUID", args.package_guid),
                       ("token space GUID", token_space_guid)):
        if not REGISTRY_FORMAT.match(guid):
            fail(f"{what} \"{guid}\" is not of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX")
    protocol = guid_from_header(args.guid_header, args.guid_name)
    value = parse_byte_array(args.table_value)
    if len(value) % PROBE_ENTRY_SIZE:
        fail(f"the table value holds {len(value)} bytes, not whole {PROBE_ENTRY_SIZE}-byte entries")
    image, map_text = args.image.read_bytes(), args.map.read_text()
    table = locate_table(image, map_text, args.table_symbol, value)
    values = [locate_platform_value(image, map_text, parse_platform_value(text)) for text in args.platform_value]
    pcd = f"{token_space}.{args.pcd_name}"

    args.out_dir.mkdir(parents=True, exist_ok=True)
    depex = bytes([DEPEX_PUSH]) + guid_bytes(protocol) + bytes([DEPEX_END])
    (args.out_dir / f"{args.name}.depex").write_bytes(depex)
    inf = module_description(args.name, package, args.file_guid.upper(), args.version, guid_text(protocol), pcd,
                             table, token_space, values, args.note)
    (args.out_dir / f"{args.name}.inf").write_text(inf, encoding="ascii")
    if package == args.name:
        dec = package_declaration(args.name, args.package_guid.upper(), args.version, token_space,
                                  token_space_guid.upper(), pcd, table, values)
        (args.out_dir / f"{args.name}.dec").write_text(dec, encoding="ascii")
    if args.readme_template:
        fields = dict(field.partition("=")[::2] for field in args.readme_field)
        fields.update(NAME=args.name, VERSION=args.version, FILE_GUID=args.file_guid.upper(),
                      PROTOCOL=guid_text(protocol))
        readme = release_readme(args.readme_template.read_text(), fields, table, values, args.spike_length,
                                args.i2c_clock_hz)
        (args.out_dir / "README.txt").write_text(readme, encoding="ascii")


if __name__ == "__main__":
    main()
