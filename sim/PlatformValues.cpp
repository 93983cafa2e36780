// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/PlatformValues.h"

#include <stdexcept>

namespace sim {
namespace {

// Every value with its name, in the order of the release's package
// declaration: the one list that the names, their sizes and the lookups by
// name are all made from.
template <class Values, class Visit>
void ForEachValue(Values &values, Visit visit) {
  visit("EcamBase", values.ecamBase);
  visit("EcamSize", values.ecamSize);
  visit("PmTimerPort", values.pmTimerPort);
  visit("MirrorAreaBase", values.mirrorAreaBase);
  visit("ProbeBarAddress", values.probeBarAddress);
  visit("FsSclHighCount", values.fsSclHighCount);
  visit("FsSclLowCount", values.fsSclLowCount);
  visit("SdaHold", values.sdaHold);
}

// Calls `visit` with the field of the given name; false for a name that is
// none.
template <class Values, class Visit>
bool VisitNamed(Values &values, std::string_view name, Visit visit) {
  bool found = false;
  ForEachValue(values, [&](std::string_view fieldName, auto &field) {
    if (!found && fieldName == name) {
      visit(field);
      found = true;
    }
  });
  return found;
}

}  // namespace

const std::vector<PlatformValueName> &PlatformValueNames() {
  static const std::vector<PlatformValueName> names = [] {
    std::vector<PlatformValueName> list;
    const PlatformValues values;
    ForEachValue(values, [&](const char *name, const auto &field) {
      list.push_back({name, static_cast<unsigned>(sizeof field)});
    });
    return list;
  }();
  return names;
}

const PlatformValueName *FindPlatformValue(std::string_view name) {
  for (const PlatformValueName &value : PlatformValueNames()) {
    if (name == value.name) return &value;
  }
  return nullptr;
}

std::optional<std::uint64_t> GetPlatformValue(const PlatformValues &values, std::string_view name) {
  std::optional<std::uint64_t> found;
  VisitNamed(values, name, [&](const auto &field) { found = field; });
  return found;
}

bool SetPlatformValue(PlatformValues &values, std::string_view name, std::uint64_t value) {
  return VisitNamed(values, name, [&](auto &field) {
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
