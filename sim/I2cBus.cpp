// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/I2cBus.h"

#include <cstdio>

namespace sim {

// Drops a call that repeats the current levels, so each entry in lines_ is a real change. With no
// entries both lines read high, so driving both high first records nothing.
void I2cBusRecord::Drive(Picoseconds time, bool scl, bool sda) {
  if (scl == Scl() && sda == Sda()) return;
  lines_.push_back({time, scl, sda});
}

void I2cBusRecord::Show(const I2cControllerLevels &levels) {
  // The new levels are compared with the last entry, or with an all-clear default before any
  // entry, after copying in the new time. A change of time alone therefore adds no entry, and the
  // first entry appears only once some level is set.
  I2cControllerLevels last = controller_.empty() ? I2cControllerLevels{} : controller_.back();
  last.time = levels.time;
  if (levels == last) return;
  controller_.push_back(levels);
}

namespace {
std::string Byte(const I2cSymbol &s) {
  char text[16];
  if (s.kind == I2cSymbolKind::Address) {
    // An address byte holds the 7-bit address above the R/W bit. For example, 0x21 acknowledged
    // prints "10R+".
    std::snprintf(text, sizeof text, "%02x%c%c", s.value >> 1, (s.value & 1) ? 'R' : 'W',
                  s.acknowledged ? '+' : '-');
  } else {
    std::snprintf(text, sizeof text, "%02x%c", s.value, s.acknowledged ? '+' : '-');
  }
  return text;
}
}  // namespace

std::string Describe(const I2cSymbol &s) {
  const double us = static_cast<double>(s.begin) / kMicrosecond;
  const double length = static_cast<double>(s.end - s.begin) / kMicrosecond;
  std::string what;
  switch (s.kind) {
    case I2cSymbolKind::Start: what = "START"; break;
    case I2cSymbolKind::RepeatedStart: what = "repeated START"; break;
    case I2cSymbolKind::Stop: what = "STOP"; break;
    case I2cSymbolKind::Address:
      // substr(0, 3) keeps the two hex digits and the direction letter and drops the +/- mark,
      // which is spelled out as ACK or NACK instead.
      what = "address " + Byte(s).substr(0, 3) + (s.acknowledged ? " ACK" : " NACK");
      break;
    case I2cSymbolKind::Data:
      what = std::string(s.fromTarget ? "read " : "write ") + Byte(s).substr(0, 2) +
             (s.acknowledged ? " ACK" : " NACK");
      break;
  }
  char text[96];
  // Times are divided by kMicrosecond and printed with three decimals; the name is padded to 22
  // characters so the columns line up.
  std::snprintf(text, sizeof text, "%10.3fus %-22s (%.3fus)", us, what.c_str(), length);
  return text;
}

std::string DescribeBytes(const std::vector<I2cSymbol> &symbols) {
  std::string text;
  for (const I2cSymbol &s : symbols) {
    if (!text.empty()) text += ' ';
    switch (s.kind) {
      case I2cSymbolKind::Start: text += 'S'; break;
      case I2cSymbolKind::RepeatedStart: text += "Sr"; break;
      case I2cSymbolKind::Stop: text += 'P'; break;
      default: text += Byte(s); break;
    }
  }
  return text;
}

}  // namespace sim
