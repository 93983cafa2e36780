// SPDX-License-Identifier: BSD-2-Clause-Patent
// Reads the map file that lld-link writes beside an image: where each public
// symbol lies, relative to the image base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/PeImage.h"

namespace runner {

// The RVA of `name` (a plain C name, or the unqualified name of a C++ symbol
// in the map's decorated form), if the map lists it.
std::optional<std::uint32_t> SymbolRva(const std::string &mapText, const std::string &name);

struct MapSymbol {
  std::string name;  // as the map writes it (C++ names decorated)
  std::uint32_t rva;
};

// Every symbol the map lists, public and static, in the map's order.
std::vector<MapSymbol> MapSymbols(const std::string &mapText);

// [begin, end) in RVAs.
struct RvaRange {
  std::uint32_t begin;
  std::uint32_t end;
};

// Where the image's code lies: the map's contributions of input sections
// named .text (or .text$...), without the data that the linker may have merged
// into the same output section.
std::vector<RvaRange> CodeRanges(const std::string &mapText, const PeImage &image);

// Why `mapText` cannot be the map of the image whose headers are `image`, or
// nothing when it agrees with them. A map records the preferred load address,
// how far each section's contributions reach, and each public symbol's
// section, offset and address: another build's map differs in one of these
// (code of another size, a probe table of another length), and a symbol
// looked up in it would point into the wrong data.
std::optional<std::string> MapMismatch(const std::string &mapText, const PeImage &image);

}  // namespace runner
