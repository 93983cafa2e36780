// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "board/AccessLog.h"

#include <cinttypes>
#include <cstring>

namespace board {

void AccessLog::Access(const sim::Access &access) {
  // A log built with a null stream drops every line, so one AccessLog can be passed around whether
  // or not output is wanted.
  if (out_ == nullptr) return;
  std::fprintf(out_, "%s\n", sim::Describe(access).c_str());
}

void AccessLog::Event(sim::Picoseconds at, const std::string &text) {
  if (out_ == nullptr) return;
  // Event lines begin with "# ", which no pattern in ParseAccess matches, so reading a log back
  // skips them; the text is padded to 50 columns so the times line up.
  std::fprintf(out_, "# %-50s @ %.3fus\n", text.c_str(), static_cast<double>(at) / sim::kMicrosecond);
}

std::optional<sim::Access> ParseAccess(const std::string &line) {
  // The forms sim::Describe writes for the accesses a server serves.
  struct Form {
    const char *pattern;
    sim::Op op;
  };
  static constexpr Form forms[] = {
      {"R%u 0x%" SCNx64 " -> 0x%" SCNx64 " @ %lfus%n", sim::Op::Read},
      {"W%u 0x%" SCNx64 " <- 0x%" SCNx64 " @ %lfus%n", sim::Op::Write},
      {"IN%u port 0x%" SCNx64 " -> 0x%" SCNx64 " @ %lfus%n", sim::Op::PortRead},
      {"OUT%u port 0x%" SCNx64 " <- 0x%" SCNx64 " @ %lfus%n", sim::Op::PortWrite},
  };
  for (const Form &form : forms) {
    unsigned bits = 0;
    std::uint64_t address = 0, value = 0;
    double us = 0;
    int used = -1;
    // %n stores how many characters were consumed but is not counted in sscanf's result, so a
    // match needs exactly the four fields and `used` equal to the line's length, which refuses
    // trailing text; widths other than 8, 16, 32 and 64 bits are refused too.
    if (std::sscanf(line.c_str(), form.pattern, &bits, &address, &value, &us, &used) == 4 &&
        static_cast<std::size_t>(used) == line.size() && (bits == 8 || bits == 16 || bits == 32 || bits == 64)) {
      // Adding 0.5 before the truncating cast rounds the parsed time to the nearest unit instead
      // of down.
      const auto at = static_cast<sim::Picoseconds>(us * sim::kMicrosecond + 0.5);
      // The width is kept in bytes: "R32" gives 4.
      return sim::Access{form.op, static_cast<std::uint8_t>(bits / 8), address, value, at};
    }
  }
  return std::nullopt;
}

std::string Untimed(const sim::Access &access) {
  std::string text = sim::Describe(access);
  const std::size_t at = text.find(" @ ");
  // The text is cut at " @ " with any spaces before it trimmed, so "R32 0x... -> 0xfe702004 @
  // 12.345us" becomes "R32 0x... -> 0xfe702004"; with no " @ ", `at` is npos and only trailing
  // spaces go.
  return text.substr(0, text.find_last_not_of(' ', at) + 1);
}

}  // namespace board
