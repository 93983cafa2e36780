#include "runner/LinkerMap.h"

#include <sstream>

namespace runner {

std::optional<std::uint32_t> SymbolRva(const std::string &mapText, const std::string &name) {
  std::istringstream lines(mapText);
  std::string line;
  std::uint64_t preferredBase = 0;
  bool haveBase = false;
  while (std::getline(lines, line)) {
    const std::string baseLabel = "Preferred load address is ";
    if (auto at = line.find(baseLabel); at != std::string::npos) {
      preferredBase = std::stoull(line.substr(at + baseLabel.size()), nullptr, 16);
      haveBase = true;
      continue;
    }
    std::istringstream fields(line);
    std::string address, symbol, rvaPlusBase;
    if (!(fields >> address >> symbol >> rvaPlusBase) || address.find(':') == std::string::npos) {
      continue;
    }
    // Decorated C++ names begin "?Name@@".
    const bool matches = symbol == name || symbol.rfind("?" + name + "@@", 0) == 0;
    if (matches && haveBase) {
      return static_cast<std::uint32_t>(std::stoull(rvaPlusBase, nullptr, 16) - preferredBase);
    }
  }
  return std::nullopt;
}

}  // namespace runner
