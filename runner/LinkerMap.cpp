// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "runner/LinkerMap.h"

#include <cstdlib>
#include <map>
#include <sstream>

#include "runner/Text.h"

namespace runner {
namespace {

// "0003:00000058" as section 3, offset 0x58.
bool SectionOffset(const std::string &field, unsigned *section, std::uint64_t *offset) {
  const std::size_t colon = field.find(':');
  // The field needs at least one character on each side of the colon, so text without a colon,
  // "0003:" and ":58" are all refused.
  if (colon == std::string::npos || colon == 0 || colon + 1 == field.size()) return false;
  char *end = nullptr;
  *section = static_cast<unsigned>(std::strtoul(field.c_str(), &end, 16));
  // The section number must end exactly at the colon; any other character before it makes the
  // whole field unusable.
  if (end != field.c_str() + colon) return false;
  *offset = std::strtoull(field.c_str() + colon + 1, &end, 16);
  // The offset must run to the end of the field, so "0003:00000058" gives section 3 and offset
  // 0x58, while "0003:00000058x" fails.
  return *end == '\0';
}

// The lines that say where the map is: its preferred load address, and the
// start of the publics (the symbols by address), read as they pass.
struct MapHeader {
  // Stays empty when the map has no such line; MapSymbols then keeps no symbol, and MapMismatch
  // reports the missing address.
  std::optional<std::uint64_t> preferredBase;
  // False while the lines still belong to the section contribution table; it becomes true at the
  // publics heading and never goes back.
  bool publics = false;

  // Whether `line` is one of them; it then holds nothing else.
  bool Read(const std::string &line) {
    const std::string baseLabel = "Preferred load address is ";
    if (auto at = line.find(baseLabel); at != std::string::npos) {
      // Only the leading hex digits count; strtoull stops at the first other character, and a
      // label with no digits after it gives 0.
      preferredBase = std::strtoull(line.c_str() + at + baseLabel.size(), nullptr, 16);
      return true;
    }
    if (line.find("Publics by Value") != std::string::npos) {
      publics = true;
      return true;
    }
    return false;
  }
};

}  // namespace

// A line becomes a symbol only once the publics heading and a preferred base have both been read,
// and only if its first three fields parse as section:offset, name and a full hex address. The RVA
// is the address minus the preferred base, cut to 32 bits.
std::vector<MapSymbol> MapSymbols(const std::string &mapText) {
  std::istringstream lines(mapText);
  std::string line;
  MapHeader header;
  std::vector<MapSymbol> symbols;
  while (std::getline(lines, line)) {
    if (header.Read(line)) continue;
    // " 0001:00000017 DriverEntry 0000000140001017 DriverEntry.cpp.obj"
    std::istringstream fields(line);
    std::string place, name, rvaPlusBase;
    unsigned section = 0;
    std::uint64_t offset = 0;
    if (!header.publics || !header.preferredBase || !(fields >> place >> name >> rvaPlusBase) ||
        !SectionOffset(place, &section, &offset)) {
      continue;
    }
    char *end = nullptr;
    const std::uint64_t address = std::strtoull(rvaPlusBase.c_str(), &end, 16);
    // An address below the base would wrap on subtraction, so that line is dropped. For example,
    // 0000000140001017 with base 0x140000000 gives RVA 0x1017.
    if (*end != '\0' || address < *header.preferredBase) continue;
    symbols.push_back({name, static_cast<std::uint32_t>(address - *header.preferredBase)});
  }
  return symbols;
}

std::optional<std::uint32_t> SymbolRva(const std::string &mapText, const std::string &name) {
  // The map is parsed again on every call, and the first match in map order wins. rfind(..., 0) ==
  // 0 is a prefix test, so for "Foo" any symbol starting "?Foo@@" matches, whatever decoration
  // follows.
  for (const MapSymbol &symbol : MapSymbols(mapText)) {
    // Decorated C++ names begin "?Name@@".
    if (symbol.name == name || symbol.name.rfind("?" + name + "@@", 0) == 0) return symbol.rva;
  }
  return std::nullopt;
}

// Only the contribution table before the publics heading is read. Each kept line gives begin =
// section VA + offset and end = begin + length. With section 1 at VA 0x1000, " 0001:00000000
// 00000653H .text CODE" gives [0x1000, 0x1653).
std::vector<RvaRange> CodeRanges(const std::string &mapText, const PeImage &image) {
  std::istringstream lines(mapText);
  std::string line;
  std::vector<RvaRange> ranges;
  while (std::getline(lines, line)) {
    if (line.find("Publics by Value") != std::string::npos) break;
    // " 0001:00000000 00000653H .text CODE": a contribution and its length.
    std::istringstream fields(line);
    std::string place, length, name;
    unsigned section = 0;
    std::uint64_t offset = 0;
    // Map sections are numbered from 1 and index sections[section - 1], so 0 and numbers past the
    // image's table are skipped. The length must end in 'H', and only contributions named .text or
    // .text$... count.
    if (!(fields >> place >> length >> name) || !SectionOffset(place, &section, &offset) ||
        section == 0 || section > image.sections.size() || length.empty() || length.back() != 'H' ||
        (name != ".text" && name.rfind(".text$", 0) != 0)) {
      continue;
    }
    const std::uint64_t begin = image.sections[section - 1].virtualAddress + offset;
    ranges.push_back(
        {static_cast<std::uint32_t>(begin),
         static_cast<std::uint32_t>(begin + std::strtoull(length.c_str(), nullptr, 16))});
  }
  return ranges;
}

// One pass records the farthest contribution end in each section before the publics heading, and
// checks each public's address against its section's VA after the heading. The base, the section
// sizes and the entry point are then compared, and the first disagreement found is returned.
std::optional<std::string> MapMismatch(const std::string &mapText, const PeImage &image) {
  std::istringstream lines(mapText);
  std::string line;
  MapHeader header;
  std::map<unsigned, std::uint64_t> sectionEnds;  // section number -> end of its last contribution
  // The linker's merged string literals appear among the publics alone, past
  // the contributions that the map's section table lists.
  std::map<unsigned, std::uint64_t> lastPublics;  // section number -> the last public's offset
  std::optional<std::uint64_t> entryRva;
  while (std::getline(lines, line)) {
    if (header.Read(line)) continue;
    std::istringstream fields(line);
    std::string place, second, third;
    unsigned section = 0;
    std::uint64_t offset = 0;
    const std::string entryLabel = "entry point at ";
    if (auto at = line.find(entryLabel); at != std::string::npos) {
      std::istringstream(line.substr(at + entryLabel.size())) >> place;
      // An entry point whose section is outside the image leaves entryRva empty, so the final
      // entry check is skipped.
      if (SectionOffset(place, &section, &offset) && section >= 1 &&
          section <= image.sections.size()) {
        entryRva = image.sections[section - 1].virtualAddress + offset;
      }
      continue;
    }
    if (!(fields >> place >> second >> third) || !SectionOffset(place, &section, &offset) ||
        section == 0)
      continue;
    if (section > image.sections.size()) {
      return "it places " + place + " in section " + std::to_string(section) +
             ", and the image has " + std::to_string(image.sections.size());
    }
    const PeSection &pe = image.sections[section - 1];
    if (!header.publics) {
      // " 0003:00000058 00000018H .bss DATA": a contribution and its length.
      if (second.empty() || second.back() != 'H') continue;
      // Contributions are combined by keeping the largest offset + length seen for each section.
      const std::uint64_t end = offset + std::strtoull(second.c_str(), nullptr, 16);
      std::uint64_t &known = sectionEnds[section];
      if (end > known) known = end;
      continue;
    }
    // " 0001:00000017 DriverEntry 0000000140001017 DriverEntry.cpp.obj"
    if (!header.preferredBase) return std::string("it names no preferred load address");
    // The address minus the preferred base must equal the image's VA for that section plus the map
    // offset.
    const std::uint64_t rva = std::strtoull(third.c_str(), nullptr, 16) - *header.preferredBase;
    if (rva != pe.virtualAddress + offset) {
      return second + " lies at RVA " + Hex(rva) + " by the map, but " + place + " is RVA " +
             Hex(pe.virtualAddress + offset) + " in the image";
    }
    std::uint64_t &last = lastPublics[section];
    if (offset > last) last = offset;
  }
  if (!header.preferredBase) return std::string("it names no preferred load address");
  if (*header.preferredBase != image.imageBase) {
    return "its preferred load address is " + Hex(*header.preferredBase) + ", the image's " +
           Hex(image.imageBase);
  }
  for (const auto &[section, end] : sectionEnds) {
    const PeSection &pe = image.sections[section - 1];
    const std::uint64_t last = lastPublics[section];
    // Contributions may end short of the section's virtual size only when a public lies at or past
    // their end and still inside the section. For example, contributions ending at 0x600 in a
    // 0x640-byte section pass if the last public is at 0x620, but fail if it is at 0x5F0. Through
    // operator[], a section with no publics reads 0.
    const bool literalsAfter = end < pe.virtualSize && last >= end && last < pe.virtualSize;
    if (end != pe.virtualSize && !literalsAfter) {
      return "its section " + std::to_string(section) + " (" + pe.name + ") holds " + Hex(end) +
             " bytes, the image's " + Hex(pe.virtualSize);
    }
  }
  // This is checked only when the map named an entry point in a valid section.
  if (entryRva && *entryRva != image.entryPointRva) {
    return "its entry point is at RVA " + Hex(*entryRva) + ", the image's at " +
           Hex(image.entryPointRva);
  }
  return std::nullopt;
}

}  // namespace runner
