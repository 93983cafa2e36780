// SPDX-License-Identifier: BSD-2-Clause-Patent
// A small PE32+ image built in memory, for tests of the loader and the image
// runner: a code section entered at its first byte, a data section that holds
// a probe table (only its terminator, unless the test writes more), optional
// base relocations, and a linker map that names ProbeTable.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

constexpr std::uint32_t kSyntheticCodeRva = 0x1000;
constexpr std::uint32_t kSyntheticDataRva = 0x2000;  // ProbeTable is here
constexpr std::uint32_t kSyntheticRelocRva = 0x3000;

struct SyntheticImage {
  std::vector<std::uint8_t> code;
  std::vector<std::uint8_t> data = std::vector<std::uint8_t>(0x100, 0);
  // Base relocations: (type, RVA), e.g. (10, rva) for a 64-bit address.
  std::vector<std::pair<unsigned, std::uint32_t>> relocations;
  std::uint64_t preferredBase = 0x140000000;
  bool imports = false;          // names an import directory
  bool relocationsStripped = false;
  // When not 0, the map also names ProbeTableSlots, the last byte of the data
  // section, which holds this count; otherwise the runner takes every slot
  // the image has room for.
  std::uint8_t probeTableSlots = 0;

  SyntheticImage();
  // Puts the 64-bit address of `targetRva` (at the preferred base) at
  // `atRva` in the data section, with a DIR64 relocation for it.
  void PointTo(std::uint32_t atRva, std::uint32_t targetRva);

  std::vector<std::uint8_t> File() const;
  std::string Map() const;
};

}  // namespace testsupport
