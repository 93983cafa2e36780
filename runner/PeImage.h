// SPDX-License-Identifier: BSD-2-Clause-Patent
// A reader and loader of PE32+ images: the headers, data directories and
// sections that firmware looks at when it loads a driver, and the image as a
// firmware loader lays it out in memory.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace runner {

constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint16_t kSubsystemEfiBootServiceDriver = 11;
constexpr std::uint16_t kDllCharacteristicsDynamicBase = 0x0040;
constexpr std::uint16_t kDllCharacteristicsNxCompat = 0x0100;
constexpr std::uint16_t kFileRelocsStripped = 0x0001;
constexpr std::uint32_t kSectionCode = 0x00000020;
constexpr std::uint32_t kSectionExecute = 0x20000000;
constexpr std::uint32_t kSectionRead = 0x40000000;
constexpr std::uint32_t kSectionWrite = 0x80000000;

enum DataDirectory : unsigned {
  kExportDirectory = 0,
  kImportDirectory = 1,
  kBaseRelocationDirectory = 5,
};

struct PeDataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct PeSection {
  std::string name;
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawOffset = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t characteristics = 0;
};

struct PeImage {
  std::uint16_t machine = 0;
  std::uint16_t fileCharacteristics = 0;
  std::uint16_t magic = 0;
  std::uint32_t entryPointRva = 0;
  std::uint64_t imageBase = 0;
  std::uint32_t sectionAlignment = 0;
  std::uint32_t fileAlignment = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint32_t sizeOfHeaders = 0;
  std::uint16_t subsystem = 0;
  std::uint16_t dllCharacteristics = 0;
  std::vector<PeDataDirectory> directories;
  std::vector<PeSection> sections;

  PeDataDirectory Directory(unsigned index) const {
    return index < directories.size() ? directories[index] : PeDataDirectory{};
  }
  const PeSection *SectionAt(std::uint32_t rva) const;
};

// Parses `file`; on failure returns nothing and says why in `error`.
std::optional<PeImage> ParsePe(const std::vector<std::uint8_t> &file, std::string *error);

// Where the file holds the byte that a loader places at `rva`, or nothing
// when no byte of the file goes there (uninitialised data, the slack of a page).
std::optional<std::uint32_t> FileOffsetOfRva(const PeImage &image, std::uint32_t rva);
// Where a loader places the file's byte at `fileOffset`, or nothing when it
// places it nowhere: a section's raw data past its VirtualSize is file
// alignment padding, and loaders copy no more than VirtualSize bytes.
std::optional<std::uint32_t> RvaOfFileOffset(const PeImage &image, std::uint32_t fileOffset);

// Base relocation types (PE/COFF): padding, and a 64-bit absolute address.
constexpr unsigned kRelocationAbsolute = 0;
constexpr unsigned kRelocationDir64 = 10;

// A part of a loaded image with one set of page permissions: the headers, or
// one section rounded up to whole pages.
struct LoadedRegion {
  std::string name;
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
  bool write = false;
  bool execute = false;
};

// An image as a firmware loader leaves it before calling the entry point:
// headers and sections copied to their RVAs, uninitialised data zeroed, base
// relocations applied for `base`.
struct LoadedImage {
  PeImage headers;
  std::uint64_t base = 0;
  std::vector<std::uint8_t> memory;  // SizeOfImage bytes, as mapped at `base`
  std::vector<LoadedRegion> regions;
  std::size_t relocationsApplied = 0;

  std::uint64_t EntryPoint() const { return base + headers.entryPointRva; }
  const LoadedRegion *RegionAt(std::uint32_t rva) const;
};

// Lays `file` out at `base` (page-aligned). Refuses, saying why in `error`, an
// image that is not PE32+ for AMD64, imports anything, has sections that are
// not page-aligned, cannot be moved to `base`, has a relocation it cannot
// apply, or whose entry point is not in an executable section.
std::optional<LoadedImage> LoadPe(const std::vector<std::uint8_t> &file, std::uint64_t base,
                                  std::string *error);

std::vector<std::uint8_t> ReadFileBytes(const std::string &path);

}  // namespace runner
