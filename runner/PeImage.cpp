#include "runner/PeImage.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace runner {
namespace {

template <class T>
bool Load(const std::vector<std::uint8_t> &file, std::size_t at, T *value) {
  if (at > file.size() || file.size() - at < sizeof(T)) return false;
  std::memcpy(value, file.data() + at, sizeof(T));
  return true;
}

}  // namespace

const PeSection *PeImage::SectionAt(std::uint32_t rva) const {
  for (const PeSection &section : sections) {
    if (rva >= section.virtualAddress && rva - section.virtualAddress < section.virtualSize) {
      return &section;
    }
  }
  return nullptr;
}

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
  if (optionalSize < 112 || !Load(file, opt + 16, &image.entryPointRva) ||
      !Load(file, opt + 24, &image.imageBase) || !Load(file, opt + 32, &image.sectionAlignment) ||
      !Load(file, opt + 36, &image.fileAlignment) || !Load(file, opt + 56, &image.sizeOfImage) ||
      !Load(file, opt + 60, &image.sizeOfHeaders) || !Load(file, opt + 68, &image.subsystem) ||
      !Load(file, opt + 70, &image.dllCharacteristics) || !Load(file, opt + 108, &directoryCount)) {
    return fail("truncated optional header");
  }
  if (directoryCount > 16 || 112 + 8ULL * directoryCount > optionalSize) {
    return fail("bad data directory count");
  }
  for (std::uint32_t i = 0; i < directoryCount; ++i) {
    PeDataDirectory directory;
    Load(file, opt + 112 + 8 * i, &directory.rva);
    Load(file, opt + 116 + 8 * i, &directory.size);
    image.directories.push_back(directory);
  }

  const std::size_t table = opt + optionalSize;
  for (std::uint16_t i = 0; i < sectionCount; ++i) {
    const std::size_t at = table + 40ULL * i;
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
    if (section.rawSize != 0 && (section.rawOffset > file.size() ||
                                 file.size() - section.rawOffset < section.rawSize)) {
      return fail("section data beyond the end of the file");
    }
    image.sections.push_back(section);
  }
  return image;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace runner
