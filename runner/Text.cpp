// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "runner/Text.h"

namespace runner {

std::string Duration(sim::Picoseconds time) {
  // Below 10 ms the time shows in microseconds, so 2,500,000 ps prints "2.500 us"; from 10 ms on,
  // in milliseconds.
  if (time < 10 * sim::kMillisecond) {
    return Format("%.3f us", static_cast<double>(time) / sim::kMicrosecond);
  }
  return Format("%.3f ms", static_cast<double>(time) / sim::kMillisecond);
}

std::string Count(std::uint64_t count) {
  std::string digits = std::to_string(count);
  // Commas go in from the right every three digits: "1234567" becomes "1234,567", then
  // "1,234,567".
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace runner
