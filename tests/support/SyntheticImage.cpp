// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "support/SyntheticImage.h"

#include <cstdio>
#include <cstring>

namespace testsupport {
namespace {

// Section raw data starts and ends on this boundary in the file.
constexpr std::uint32_t kFileAlignment = 0x200;
// Headers, including the section table, fill the first 0x400 bytes; the first section's raw data
// starts right after.
constexpr std::uint32_t kHeadersSize = 0x400;
constexpr std::size_t kPeOffset = 0x40;
// Derived offsets: the COFF header at 0x44, the optional header at 0x58 (after the 20-byte COFF
// header), and the section table at 0x148 (after the 240-byte optional header).
constexpr std::size_t kCoff = kPeOffset + 4;
constexpr std::size_t kOptional = kCoff + 20;
constexpr std::uint16_t kOptionalSize = 240;
constexpr std::size_t kSectionTable = kOptional + kOptionalSize;

// Grows `file` as needed and copies `value` in host byte order, so a write past the end extends
// the file with zeros.
template <class T>
void Put(std::vector<std::uint8_t> &file, std::size_t at, T value) {
  if (file.size() < at + sizeof(T)) file.resize(at + sizeof(T));
  std::memcpy(file.data() + at, &value, sizeof(T));
}

// Rounds up to a multiple: Align(0x100, 0x200) is 0x200, Align(0x200, 0x200) is 0x200 and Align(0,
// 0x200) is 0.
std::uint32_t Align(std::uint32_t size, std::uint32_t alignment) {
  return (size + alignment - 1) / alignment * alignment;
}

}  // namespace

SyntheticImage::SyntheticImage() { data[0] = 0xFF; }  // the probe table's terminator

// `atRva` must lie in the data section with 8 bytes of room. PointTo(0x2010, 0x1000) with the
// default base writes 0x140001000 at data[0x10] and records a type-10 relocation at 0x2010.
void SyntheticImage::PointTo(std::uint32_t atRva, std::uint32_t targetRva) {
  const std::uint64_t address = preferredBase + targetRva;
  std::memcpy(data.data() + (atRva - kSyntheticDataRva), &address, sizeof address);
  relocations.push_back({10, atRva});
}

std::vector<std::uint8_t> SyntheticImage::File() const {
  // One block per relocation, padded with an absolute entry to keep blocks
  // 4-byte aligned.
  std::vector<std::uint8_t> reloc;
  // Each block is 12 bytes: page RVA, block size and one entry of type<<12 | low 12 bits, then a
  // zero pad. RVA 0x2010 of type 10 gives page 0x2000 and entry 0xA010.
  for (const auto &[type, rva] : relocations) {
    const std::size_t at = reloc.size();
    Put<std::uint32_t>(reloc, at, rva & ~0xFFFu);
    Put<std::uint32_t>(reloc, at + 4, 12);
    Put<std::uint16_t>(reloc, at + 8, static_cast<std::uint16_t>(type << 12 | (rva & 0xFFF)));
    Put<std::uint16_t>(reloc, at + 10, 0);
  }
  struct Section {
    const char *name;
    std::uint32_t rva;
    const std::vector<std::uint8_t> *bytes;
    std::uint32_t characteristics;
  };
  // Works on a copy so the slot count written into the last byte never changes the member; when
  // the count is 0 the last byte is left as the test wrote it.
  std::vector<std::uint8_t> data = this->data;
  if (probeTableSlots != 0) data.back() = probeTableSlots;
  std::vector<Section> sections = {
      {".text", kSyntheticCodeRva, &code, 0x60000020},
      {".data", kSyntheticDataRva, &data, 0xC0000040},
  };
  // A .reloc section and its directory entry appear only when there is at least one relocation.
  if (!reloc.empty()) sections.push_back({".reloc", kSyntheticRelocRva, &reloc, 0x42000040});

  std::vector<std::uint8_t> file(kHeadersSize, 0);
  Put<std::uint16_t>(file, 0, 0x5A4D);
  Put<std::uint32_t>(file, 0x3C, kPeOffset);
  Put<std::uint32_t>(file, kPeOffset, 0x00004550);
  Put<std::uint16_t>(file, kCoff + 0, 0x8664);
  Put<std::uint16_t>(file, kCoff + 2, static_cast<std::uint16_t>(sections.size()));
  Put<std::uint16_t>(file, kCoff + 16, kOptionalSize);
  // The lowest characteristics bit is set only when relocationsStripped is true.
  Put<std::uint16_t>(file, kCoff + 18, static_cast<std::uint16_t>(0x22 | (relocationsStripped ? 1 : 0)));
  Put<std::uint16_t>(file, kOptional + 0, 0x20B);
  Put<std::uint32_t>(file, kOptional + 16, kSyntheticCodeRva);
  Put<std::uint64_t>(file, kOptional + 24, preferredBase);
  Put<std::uint32_t>(file, kOptional + 32, 0x1000);
  Put<std::uint32_t>(file, kOptional + 36, kFileAlignment);
  // The image size is taken as one page past the start of the last section, which has the highest
  // RVA of the three.
  Put<std::uint32_t>(file, kOptional + 56, sections.back().rva + 0x1000);
  Put<std::uint32_t>(file, kOptional + 60, kHeadersSize);
  Put<std::uint16_t>(file, kOptional + 68, 11);
  Put<std::uint16_t>(file, kOptional + 70, 0x0160);
  Put<std::uint32_t>(file, kOptional + 108, 16);
  if (imports) {
    // Data directory 1 points 0x80 bytes into the data section with a size of 20, only when
    // `imports` is set.
    Put<std::uint32_t>(file, kOptional + 112 + 8 * 1, kSyntheticDataRva + 0x80);
    Put<std::uint32_t>(file, kOptional + 116 + 8 * 1, 20);
  }
  if (!reloc.empty()) {
    Put<std::uint32_t>(file, kOptional + 112 + 8 * 5, kSyntheticRelocRva);
    Put<std::uint32_t>(file, kOptional + 116 + 8 * 5, static_cast<std::uint32_t>(reloc.size()));
  }
  // Each 40-byte section header records the raw offset as the current file end. The bytes are then
  // appended and padded to the file alignment, so the next section starts aligned; empty code gets
  // a raw size of 0.
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section &section = sections[i];
    const std::size_t header = kSectionTable + 40 * i;
    const auto size = static_cast<std::uint32_t>(section.bytes->size());
    const auto rawOffset = static_cast<std::uint32_t>(file.size());
    std::memcpy(file.data() + header, section.name, std::strlen(section.name));
    Put<std::uint32_t>(file, header + 8, size);
    Put<std::uint32_t>(file, header + 12, section.rva);
    Put<std::uint32_t>(file, header + 16, Align(size, kFileAlignment));
    Put<std::uint32_t>(file, header + 20, rawOffset);
    Put<std::uint32_t>(file, header + 36, section.characteristics);
    file.insert(file.end(), section.bytes->begin(), section.bytes->end());
    file.resize(rawOffset + Align(size, kFileAlignment), 0);
  }
  return file;
}

// Always names ProbeTable at the start of the data section, at preferredBase + 0x2000.
std::string SyntheticImage::Map() const {
  char text[400];
  std::snprintf(text, sizeof text,
                " Synthetic\n\n"
                " Preferred load address is %016llx\n\n"
                "  Address         Publics by Value              Rva+Base               Lib:Object\n\n"
                " 0002:00000000       ?ProbeTable@@3PAUProbeEntry@@A %016llx     synthetic.obj\n",
                static_cast<unsigned long long>(preferredBase),
                static_cast<unsigned long long>(preferredBase + kSyntheticDataRva));
  std::string map = text;
  // ProbeTableSlots is listed at data.size() - 1, the same last byte that File() overwrites with
  // the count.
  if (probeTableSlots != 0) {
    const auto at = static_cast<std::uint32_t>(data.size() - 1);
    std::snprintf(text, sizeof text, " 0002:%08x       ?ProbeTableSlots@@3EB %016llx     synthetic.obj\n",
                  at, static_cast<unsigned long long>(preferredBase + kSyntheticDataRva + at));
    map += text;
  }
  return map;
}

}  // namespace testsupport
