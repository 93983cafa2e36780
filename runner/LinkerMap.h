// Reads the map file that lld-link writes beside an image: where each public
// symbol lies, relative to the image base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace runner {

// The RVA of `name` (a plain C name, or the unqualified name of a C++ symbol
// in the map's decorated form), if the map lists it.
std::optional<std::uint32_t> SymbolRva(const std::string &mapText, const std::string &name);

}  // namespace runner
