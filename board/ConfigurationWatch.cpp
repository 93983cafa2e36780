// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "board/ConfigurationWatch.h"

#include <cstdio>

#include "board/AccessLog.h"
#include "board/LauncherMarks.h"

namespace board {

namespace {

// The access as the log has it, without the padding before its time.
std::string Named(const sim::Access &access) {
  const std::string text = sim::Describe(access);
  // Joins what Untimed gives for the access with the part of its description from " @ " onward.
  return Untimed(access) + text.substr(text.find(" @ "));
}

}  // namespace

bool BeginsEnumeration(const sim::Access &access) {
  // Any 4-byte read at offset 0 of a 4 KiB configuration page counts, whichever function's ECAM
  // address it has.
  return access.op == sim::Op::Read && access.width == 4 && (access.address & 0xFFF) == 0;
}

ConfigurationWatch::Dwords ConfigurationWatch::Snapshot(const sim::PciFunction &function) {
  Dwords dwords{};
  // 1024 dwords at offsets 0, 4, ... 0xFFC cover the whole 4 KiB configuration space.
  for (std::size_t i = 0; i < dwords.size(); ++i) {
    dwords[i] = static_cast<std::uint32_t>(function.ReadConfig(static_cast<std::uint16_t>(4 * i), 4));
  }
  return dwords;
}

void ConfigurationWatch::Before(const sim::PciFunction &function, const sim::Access &access) {
  // Marks are checked first. Once a start mark is seen, only an end mark ends the watch, because
  // the enumeration check below needs !marked_.
  switch (MarkOf(access)) {
    case LauncherMark::DriverStart:
      // What came before was the firmware's: the driver finds what it left.
      *this = ConfigurationWatch();
      marked_ = true;
      found_ = Snapshot(function);
      return;
    case LauncherMark::DriverEnd:
      // Only the first end mark after a start mark counts. An end mark without a start mark, or a
      // second end mark, leaves the watch as it is.
      if (marked_ && !atEnd_) {
        atEnd_ = Snapshot(function);
        until_ = "when " + Named(access) + " marked the driver's end";
      }
      return;
    case LauncherMark::None:
      break;
  }
  // Without marks, the configuration is found at the first access Before sees. A later start mark
  // replaces it.
  if (!found_) found_ = Snapshot(function);
  // An enumerator's read ends an unmarked watch once. From then on atEnd_ holds the state to
  // judge.
  if (!marked_ && !atEnd_ && BeginsEnumeration(access)) {
    atEnd_ = Snapshot(function);
    until_ = "when " + Named(access) + " began the bus's enumeration";
  }
}

void ConfigurationWatch::After(const sim::PciFunction &function, const sim::Access &access) {
  // Reads, and writes after the watch ended, change nothing. found_ is already set because the
  // callers run Before for the same access first.
  if (atEnd_ || access.op != sim::Op::Write) return;
  lastWrite_ = Named(access);
  // The first write that leaves the configuration different from what was found is kept, even if
  // later writes undo it.
  if (firstChange_.empty() && Snapshot(function) != *found_) firstChange_ = lastWrite_;
}

const ConfigurationWatch::Dwords &ConfigurationWatch::Judged(const sim::PciFunction &function,
                                                              Dwords &scratch) const {
  // Once the watch has ended, the end state is judged. Otherwise the current state is copied into
  // the caller's scratch, which must outlive the returned reference.
  if (atEnd_) return *atEnd_;
  scratch = Snapshot(function);
  return scratch;
}

bool ConfigurationWatch::PutBack(const sim::PciFunction &function) const {
  Dwords scratch;
  // False when nothing was ever found.
  return found_ && Judged(function, scratch) == *found_;
}

std::string ConfigurationWatch::Verdict(const sim::PciFunction &function) const {
  if (!found_) return "never reached by the guest";
  const std::string until = until_.empty() ? "at the end" : until_;
  // Drops the first word of until. For example, "when X began the bus's enumeration" becomes
  // "before X began the bus's enumeration", and "at the end" becomes "before the end".
  if (firstChange_.empty()) return "never changed by the guest before " + until.substr(until.find(' ') + 1);
  Dwords scratch;
  const Dwords &judged = Judged(function, scratch);
  const std::string writes = "first changed by " + firstChange_ + ", last written by " + lastWrite_;
  if (judged == *found_) return "put back as found: " + writes + "; as found " + until;
  // Each differing dword is listed by byte offset, so dword 1 appears as 0x004 with its judged and
  // found values.
  std::string text = "NOT put back as found: " + writes + "; " + until + " it differed at";
  for (std::size_t i = 0; i < judged.size(); ++i) {
    if (judged[i] == (*found_)[i]) continue;
    char part[64];
    std::snprintf(part, sizeof part, " 0x%03zx (0x%08x, found 0x%08x)", 4 * i, judged[i], (*found_)[i]);
    text += part;
  }
  return text;
}

}  // namespace board
