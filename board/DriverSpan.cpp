// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "board/DriverSpan.h"

#include <algorithm>
#include <string>

#include "board/AccessLog.h"
#include "board/ConfigurationWatch.h"
#include "board/LauncherMarks.h"

namespace board {

namespace {

// The server's event line for a device reset, which QEMU sends each proxy
// once its BAR sizing is done and before the guest runs.
bool IsDeviceReset(const std::string &line) {
  // Only lines that start with "# " count as events.
  return line.rfind("# ", 0) == 0 && line.find(" device reset") != std::string::npos;
}

struct Logged {
  std::size_t line;
  sim::Access access;
};

}  // namespace

DriverSpan ReadDriverSpan(std::istream &log, FunctionPlace prepared, const sim::PlatformValues &values) {
  std::vector<Logged> guest;
  bool reset = false;
  std::string line;
  for (std::size_t number = 1; std::getline(log, line); ++number) {
    if (IsDeviceReset(line)) reset = true;
    const std::optional<sim::Access> access = ParseAccess(line);
    // Once one reset line has been seen, every later parsed access is kept. Accesses before it are
    // dropped. Line numbers stay 1-based positions in the whole log.
    if (reset && access) guest.push_back({number, *access});
  }
  const auto markAt = [&](std::size_t at) {
    // Only configuration accesses can be marks, so a one-byte read at offset 0xFE or 0xFF inside a
    // BAR is not taken for one.
    return IsConfiguration(guest[at].access, values) ? MarkOf(guest[at].access) : LauncherMark::None;
  };

  DriverSpan span;
  const std::size_t count = guest.size();
  std::size_t begin = count, end = count;  // the driver's: [begin, end)
  // Searching from the back makes the latest start mark the one that counts.
  for (std::size_t at = count; at-- > 0;) {
    if (markAt(at) == LauncherMark::DriverStart) {
      span.marked = true;
      begin = at + 1;
      break;
    }
  }
  if (span.marked) {
    // The span runs to the first end mark after the start mark, or to the end of the log.
    for (end = begin; end < count && markAt(end) != LauncherMark::DriverEnd; ++end) {
    }
  } else {
    const std::uint64_t preparedBase = EcamAddress(prepared, 0, values);
    for (std::size_t at = 0; at < count; ++at) {
      const sim::Access &access = guest[at].access;
      if (!IsConfiguration(access, values)) continue;
      // The first ID-dword read of any function ends the span, even one that comes before the
      // prepared function is reached.
      if (BeginsEnumeration(access)) {
        end = at;
        break;
      }
      // Comparing the 4 KiB page with offset 0's address takes any access to the prepared
      // function's configuration space.
      if (begin == count && (access.address & ~0xFFFull) == preparedBase) begin = at;
    }
    // When the enumerator came before any access to the prepared function, the span is empty and
    // sits at the enumerator's read.
    begin = std::min(begin, end);
  }
  span.before = begin;
  if (begin < end) span.firstLine = guest[begin].line;
  if (end < count) span.endLine = guest[end].line;
  // The configuration writes before the span are gathered so that Replay can apply them to a
  // freshly reset model.
  for (std::size_t at = 0; at < begin; ++at) {
    const sim::Access &access = guest[at].access;
    if (access.op == sim::Op::Write && IsConfiguration(access, values)) span.writesBefore.push_back(access);
  }
  for (std::size_t at = begin; at < end; ++at) span.accesses.push_back(guest[at].access);
  return span;
}

void Replay(const std::vector<sim::Access> &writes, sim::Platform &platform) {
  const sim::PlatformValues &values = platform.Values();
  for (const sim::Access &write : writes) {
    if (!IsConfiguration(write, values)) continue;
    // The address less the ECAM base is the offset EcamWrite takes.
    platform.pci.EcamWrite(write.address - values.ecamBase, write.width, write.value);
  }
}

}  // namespace board
