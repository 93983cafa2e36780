// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "board/DriverSpan.h"

#include <string>

#include "board/AccessLog.h"
#include "board/ConfigurationWatch.h"

namespace board {

namespace {

// The server's event line for a device reset, which QEMU sends each proxy
// once its BAR sizing is done and before the guest runs.
bool IsDeviceReset(const std::string &line) {
  return line.rfind("# ", 0) == 0 && line.find(" device reset") != std::string::npos;
}

}  // namespace

DriverSpan ReadDriverSpan(std::istream &log, FunctionPlace prepared, const sim::PlatformValues &values) {
  DriverSpan span;
  const std::uint64_t preparedBase = EcamAddress(prepared, 0, values);
  bool guest = false;
  std::string line;
  for (std::size_t number = 1; std::getline(log, line); ++number) {
    if (IsDeviceReset(line)) guest = true;
    const std::optional<sim::Access> access = ParseAccess(line);
    if (!guest || !access) continue;
    if (IsConfiguration(*access, values) && BeginsEnumeration(*access)) {
      span.endLine = number;
      break;
    }
    if (span.firstLine == 0 && IsConfiguration(*access, values) && (access->address & ~0xFFFull) == preparedBase) {
      span.firstLine = number;
    }
    if (span.firstLine == 0) {
      ++span.before;
    } else {
      span.accesses.push_back(*access);
    }
  }
  return span;
}

}  // namespace board
