// SPDX-License-Identifier: BSD-2-Clause-Patent
// The start-up part of a trace: what the driver did before its first
// boot-service call, which is where the calibration window lies.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/Platform.h"

namespace testsupport {

inline std::vector<sim::Access> StartUpAccesses(const sim::Trace &trace) {
  const auto &entries = trace.Entries();
  const auto firstService = std::find_if(entries.begin(), entries.end(), [](const sim::Access &a) {
    return a.op == sim::Op::Service;
  });
  return {entries.begin(), firstService};
}

inline std::vector<std::uint32_t> PortReadings(const std::vector<sim::Access> &accesses) {
  std::vector<std::uint32_t> readings;
  for (const sim::Access &a : accesses) {
    if (a.op == sim::Op::PortRead) readings.push_back(static_cast<std::uint32_t>(a.value));
  }
  return readings;
}

inline long CountOf(const std::vector<sim::Access> &accesses, sim::Op op) {
  return std::count_if(accesses.begin(), accesses.end(),
                       [op](const sim::Access &a) { return a.op == op; });
}

}  // namespace testsupport
