// Reads the map file that lld-link writes beside an image: where each public
// symbol lies, relative to the image base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runner/PeImage.h"

namespace runner {

// The RVA of `name` (a plain C name, or the unqualified name of a C++ symbol
// in the map's decorated form), if the map lists it.
std::optional<std::uint32_t> SymbolRva(const std::string &mapText, const std::string &name);

// Why `mapText` cannot be the map of the image whose headers are `image`, or
// nothing when it agrees with them. A map records the preferred load address,
// how far each section's contributions reach, and each public symbol's
// section, offset and address: another build's map differs in one of these
// (code of another size, a probe table of another length), and a symbol
// looked up in it would point into the wrong data.
std::optional<std::string> MapMismatch(const std::string &mapText, const PeImage &image);

}  // namespace runner
