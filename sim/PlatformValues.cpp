// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/PlatformValues.h"

#include <stdexcept>

namespace sim {
namespace {

template <class Visit>
bool Visit1(PlatformValues &values, std::string_view name, Visit visit) {
  if (name == "EcamBase") return visit(values.ecamBase), true;
  if (name == "EcamSize") return visit(values.ecamSize), true;
  if (name == "PmTimerPort") return visit(values.pmTimerPort), true;
  if (name == "MirrorAreaBase") return visit(values.mirrorAreaBase), true;
  if (name == "ProbeBarAddress") return visit(values.probeBarAddress), true;
  if (name == "FsSclHighCount") return visit(values.fsSclHighCount), true;
  if (name == "FsSclLowCount") return visit(values.fsSclLowCount), true;
  if (name == "SdaHold") return visit(values.sdaHold), true;
  return false;
}

}  // namespace

const std::vector<PlatformValueName> &PlatformValueNames() {
  static const std::vector<PlatformValueName> names = {
      {"EcamBase", 8},        {"EcamSize", 4},      {"PmTimerPort", 2},   {"MirrorAreaBase", 4},
      {"ProbeBarAddress", 4}, {"FsSclHighCount", 2}, {"FsSclLowCount", 2}, {"SdaHold", 4},
  };
  return names;
}

std::optional<std::uint64_t> GetPlatformValue(const PlatformValues &values, std::string_view name) {
  std::optional<std::uint64_t> found;
  PlatformValues copy = values;
  Visit1(copy, name, [&](auto &field) { found = field; });
  return found;
}

bool SetPlatformValue(PlatformValues &values, std::string_view name, std::uint64_t value) {
  return Visit1(values, name, [&](auto &field) {
    field = static_cast<std::remove_reference_t<decltype(field)>>(value);
  });
}

PlatformValues Patched(PlatformValues values, const PlatformValuesPatch &patch) {
  for (const auto &[name, value] : patch) {
    if (!SetPlatformValue(values, name, value)) {
      throw std::invalid_argument("\"" + name + "\" is no platform value of the image");
    }
  }
  return values;
}

}  // namespace sim
