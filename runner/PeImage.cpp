// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "runner/PeImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace runner {
namespace {

// The bounds test never computes at + sizeof(T), so it cannot overflow. On failure *value is left
// untouched.
template <class T>
bool Load(const std::vector<std::uint8_t> &file, std::size_t at, T *value) {
  if (at > file.size() || file.size() - at < sizeof(T)) return false;
  std::memcpy(value, file.data() + at, sizeof(T));
  return true;
}

}  // namespace

// The first section whose [VA, VA + virtualSize) holds rva is returned. A section with virtualSize
// 0 matches nothing.
const PeSection *PeImage::SectionAt(std::uint32_t rva) const {
  for (const PeSection &section : sections) {
    if (rva >= section.virtualAddress && rva - section.virtualAddress < section.virtualSize) {
      return &section;
    }
  }
  return nullptr;
}

// Headers are only read here, nothing is loaded. The DOS header leads to the PE signature, then to
// the COFF header, the PE32+ optional header with its data directories, and the section table.
// Each failure stores a short reason in *error when it is given.
std::optional<PeImage> ParsePe(const std::vector<std::uint8_t> &file, std::string *error) {
  auto fail = [&](const char *why) -> std::optional<PeImage> {
    if (error) *error = why;
    return std::nullopt;
  };
  std::uint16_t dosMagic = 0;
  std::uint32_t peOffset = 0;
  if (!Load(file, 0, &dosMagic) || dosMagic != 0x5A4D) return fail("no MZ header");
  if (!Load(file, 0x3C, &peOffset)) return fail("truncated DOS header");
  std::uint32_t signature = 0;
  if (!Load(file, peOffset, &signature) || signature != 0x00004550) return fail("no PE signature");

  PeImage image;
  // The COFF header follows the 4-byte signature: machine at +0, section count at +2, optional
  // header size at +16 and characteristics at +18.
  const std::size_t coff = peOffset + 4;
  std::uint16_t sectionCount = 0, optionalSize = 0;
  if (!Load(file, coff + 0, &image.machine) || !Load(file, coff + 2, &sectionCount) ||
      !Load(file, coff + 16, &optionalSize) || !Load(file, coff + 18, &image.fileCharacteristics)) {
    return fail("truncated COFF header");
  }

  const std::size_t opt = coff + 20;
  if (!Load(file, opt, &image.magic)) return fail("truncated optional header");
  if (image.magic != kPe32PlusMagic) return fail("not a PE32+ image");
  std::uint32_t directoryCount = 0;
  // Data directories start 112 bytes into the PE32+ optional header, so a smaller header cannot
  // even hold the directory count read at +108.
  if (optionalSize < 112 || !Load(file, opt + 16, &image.entryPointRva) ||
      !Load(file, opt + 24, &image.imageBase) || !Load(file, opt + 32, &image.sectionAlignment) ||
      !Load(file, opt + 36, &image.fileAlignment) || !Load(file, opt + 56, &image.sizeOfImage) ||
      !Load(file, opt + 60, &image.sizeOfHeaders) || !Load(file, opt + 68, &image.subsystem) ||
      !Load(file, opt + 70, &image.dllCharacteristics) || !Load(file, opt + 108, &directoryCount)) {
    return fail("truncated optional header");
  }
  // Each directory is 8 bytes and all of them must fit in the declared optional header; for
  // example, 16 directories need 112 + 128 = 240 bytes.
  if (directoryCount > 16 || 112 + 8ULL * directoryCount > optionalSize) {
    return fail("bad data directory count");
  }
  for (std::uint32_t i = 0; i < directoryCount; ++i) {
    PeDataDirectory directory;
    Load(file, opt + 112 + 8 * i, &directory.rva);
    Load(file, opt + 116 + 8 * i, &directory.size);
    image.directories.push_back(directory);
  }

  // The section table starts right after the optional header at its declared size, not at a fixed
  // offset, with 40 bytes per entry.
  const std::size_t table = opt + optionalSize;
  for (std::uint16_t i = 0; i < sectionCount; ++i) {
    const std::size_t at = table + 40ULL * i;
    // The ninth zero byte terminates a name that fills all 8 bytes.
    char name[9] = {};
    PeSection section;
    if (at + 40 > file.size()) return fail("truncated section table");
    std::memcpy(name, file.data() + at, 8);
    section.name = name;
    Load(file, at + 8, &section.virtualSize);
    Load(file, at + 12, &section.virtualAddress);
    Load(file, at + 16, &section.rawSize);
    Load(file, at + 20, &section.rawOffset);
    Load(file, at + 36, &section.characteristics);
    // Only sections with raw data are checked, and the check is written so that it cannot
    // overflow.
    if (section.rawSize != 0 && (section.rawOffset > file.size() ||
                                 file.size() - section.rawOffset < section.rawSize)) {
      return fail("section data beyond the end of the file");
    }
    image.sections.push_back(section);
  }
  return image;
}

namespace {
// How many of a section's raw bytes a loader copies (LoadPe below).
std::uint32_t LoadedRawSize(const PeSection &section) {
  // Raw data is padded to file alignment and can exceed the virtual size. For example, rawSize
  // 0x200 with virtualSize 0x58 copies 0x58 bytes, while virtualSize 0 falls back to rawSize.
  return section.virtualSize ? std::min(section.rawSize, section.virtualSize) : section.rawSize;
}
}  // namespace

// RVAs inside the headers equal their file offsets. An RVA in a section's zero-filled tail, past
// its loaded raw bytes, has no file offset.
std::optional<std::uint32_t> FileOffsetOfRva(const PeImage &image, std::uint32_t rva) {
  if (rva < image.sizeOfHeaders) return rva;
  for (const PeSection &section : image.sections) {
    if (rva >= section.virtualAddress && rva - section.virtualAddress < LoadedRawSize(section)) {
      return section.rawOffset + (rva - section.virtualAddress);
    }
  }
  return std::nullopt;
}

// This is the inverse of FileOffsetOfRva, over the same headers and loaded raw ranges.
std::optional<std::uint32_t> RvaOfFileOffset(const PeImage &image, std::uint32_t fileOffset) {
  if (fileOffset < image.sizeOfHeaders) return fileOffset;
  for (const PeSection &section : image.sections) {
    if (fileOffset >= section.rawOffset && fileOffset - section.rawOffset < LoadedRawSize(section)) {
      return section.virtualAddress + (fileOffset - section.rawOffset);
    }
  }
  return std::nullopt;
}

const LoadedRegion *LoadedImage::RegionAt(std::uint32_t rva) const {
  for (const LoadedRegion &region : regions) {
    if (rva >= region.rva && rva - region.rva < region.size) return &region;
  }
  return nullptr;
}

namespace {

constexpr std::uint32_t kPage = 4096;
// Far more than any driver needs; keeps a corrupt header from asking for
// gigabytes.
constexpr std::uint32_t kLargestImage = 64u << 20;

// This rounds up to a whole page: 0x1001 gives 0x2000 and 0 stays 0.
std::uint64_t PageAlign(std::uint64_t size) { return (size + kPage - 1) / kPage * kPage; }

template <class T>
T Peek(const std::vector<std::uint8_t> &memory, std::size_t at) {
  // There is no bounds check; callers must already know that sizeof(T) bytes exist at `at`.
  T value;
  std::memcpy(&value, memory.data() + at, sizeof(T));
  return value;
}

// Walks the base relocation blocks (each a page RVA, a block size and 16-bit
// entries of type and page offset) and adds `delta` at every DIR64 entry.
bool ApplyRelocations(LoadedImage &image, std::int64_t delta, std::string *why) {
  const PeDataDirectory directory = image.headers.Directory(kBaseRelocationDirectory);
  if (directory.size == 0) return true;
  std::vector<std::uint8_t> &memory = image.memory;
  // The directory must lie wholly in the loaded memory before any block is read.
  if (directory.rva > memory.size() || memory.size() - directory.rva < directory.size) {
    *why = "base relocations lie outside the image";
    return false;
  }
  char text[120];
  std::size_t at = directory.rva;
  const std::size_t end = directory.rva + std::size_t{directory.size};
  // A tail of fewer than 8 bytes, too short for a block header, is ignored.
  while (end - at >= 8) {
    const auto pageRva = Peek<std::uint32_t>(memory, at);
    const auto blockSize = Peek<std::uint32_t>(memory, at + 4);
    // A size below 8 would never advance `at`, and one past the remaining bytes would read beyond
    // the directory.
    if (blockSize < 8 || blockSize > end - at) {
      std::snprintf(text, sizeof text, "bad base relocation block size %u at RVA 0x%zx", blockSize, at);
      *why = text;
      return false;
    }
    for (std::size_t entry = at + 8; entry + 2 <= at + blockSize; entry += 2) {
      const auto word = Peek<std::uint16_t>(memory, entry);
      const unsigned type = word >> 12;
      // The top 4 bits are the type and the low 12 bits the page offset; for example, word 0xA010
      // in block page 0x2000 has type 0xA and target 0x2010.
      const std::uint64_t target = std::uint64_t{pageRva} + (word & 0xFFF);
      if (type == kRelocationAbsolute) continue;
      if (type != kRelocationDir64) {
        std::snprintf(text, sizeof text, "base relocation of type %u at RVA 0x%llx is not supported",
                      type, static_cast<unsigned long long>(target));
        *why = text;
        return false;
      }
      if (target + 8 > memory.size()) {
        std::snprintf(text, sizeof text, "base relocation at RVA 0x%llx lies outside the image",
                      static_cast<unsigned long long>(target));
        *why = text;
        return false;
      }
      // The signed delta is added as unsigned, so a negative delta wraps to the right value.
      const std::uint64_t relocated = Peek<std::uint64_t>(memory, target) + static_cast<std::uint64_t>(delta);
      std::memcpy(memory.data() + target, &relocated, 8);
      ++image.relocationsApplied;
    }
    at += blockSize;
  }
  return true;
}

}  // namespace

// Memory is indexed by RVA; `base` only sets the relocation delta. A headers region is followed by
// one region per section, with page-rounded sizes and write and execute flags taken from the
// section characteristics.
std::optional<LoadedImage> LoadPe(const std::vector<std::uint8_t> &file, std::uint64_t base,
                                  std::string *error) {
  auto fail = [&](const std::string &why) -> std::optional<LoadedImage> {
    if (error) *error = why;
    return std::nullopt;
  };
  std::string why;
  auto parsed = ParsePe(file, &why);
  if (!parsed) return fail(why);
  LoadedImage image;
  image.headers = *parsed;
  image.base = base;
  const PeImage &pe = image.headers;
  if (pe.machine != kMachineAmd64) return fail("not an image for AMD64");
  if (pe.Directory(kImportDirectory).size != 0) {
    return fail("the image imports from other modules; a driver here reaches firmware only "
                "through the system table");
  }
  if (base % kPage != 0) return fail("load base is not page-aligned");
  if (pe.sectionAlignment == 0 || pe.sectionAlignment % kPage != 0) {
    return fail("sections are not aligned to pages, so they cannot have page permissions");
  }
  if (pe.sizeOfImage == 0 || pe.sizeOfImage > kLargestImage) return fail("bad SizeOfImage");
  if (pe.sizeOfHeaders > pe.sizeOfImage || pe.sizeOfHeaders > file.size()) {
    return fail("bad SizeOfHeaders");
  }

  // Memory is SizeOfImage rounded up to a page and zero-filled. SizeOfHeaders was checked against
  // both the image and the file, so the copy stays in bounds.
  image.memory.assign(PageAlign(pe.sizeOfImage), 0);
  std::memcpy(image.memory.data(), file.data(), pe.sizeOfHeaders);
  image.regions.push_back({"headers", 0, static_cast<std::uint32_t>(PageAlign(pe.sizeOfHeaders)), false, false});
  std::uint64_t previousEnd = PageAlign(pe.sizeOfHeaders);
  for (const PeSection &section : pe.sections) {
    const std::uint32_t size = section.virtualSize ? section.virtualSize : section.rawSize;
    if (section.virtualAddress % kPage != 0) return fail("section " + section.name + " is not page-aligned");
    // Sections must come in rising VA order, each starting at or after the page-rounded end of the
    // one before.
    if (section.virtualAddress < previousEnd) return fail("section " + section.name + " overlaps another");
    if (std::uint64_t{section.virtualAddress} + size > image.memory.size()) {
      return fail("section " + section.name + " lies beyond SizeOfImage");
    }
    // Bytes past the raw data (uninitialised data) stay zero.
    std::memcpy(image.memory.data() + section.virtualAddress, file.data() + section.rawOffset,
                LoadedRawSize(section));
    // The copy source stays inside the file, because ParsePe checked rawOffset + rawSize against
    // it and LoadedRawSize never exceeds rawSize.
    const auto pages = static_cast<std::uint32_t>(PageAlign(size));
    image.regions.push_back({section.name, section.virtualAddress, pages,
                             (section.characteristics & kSectionWrite) != 0,
                             (section.characteristics & kSectionExecute) != 0});
    previousEnd = std::uint64_t{section.virtualAddress} + pages;
  }

  // A base below the preferred one gives a negative delta; for example, base 0x10000000 with image
  // base 0x140000000 gives -0x130000000.
  const auto delta = static_cast<std::int64_t>(base - pe.imageBase);
  if (delta != 0 && (pe.fileCharacteristics & kFileRelocsStripped)) {
    return fail("the image has its relocations stripped and cannot move from its preferred base");
  }
  // This runs even when delta is 0, so malformed relocation data still fails the load.
  if (!ApplyRelocations(image, delta, &why)) return fail(why);

  const LoadedRegion *entry = image.RegionAt(pe.entryPointRva);
  // Entry must land in a mapped region marked executable, not merely inside the image.
  if (entry == nullptr || !entry->execute) return fail("the entry point is not in an executable section");
  return image;
}

// An unreadable file gives an empty vector rather than an error, and ParsePe then fails with "no
// MZ header".
std::vector<std::uint8_t> ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace runner
