// SPDX-License-Identifier: BSD-2-Clause-Patent
// Numbers and times as the tool's reports print them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/Clock.h"

namespace runner {

// printf into a string.
template <class... Args>
std::string Format(const char *format, Args... args) {
  const int length = std::snprintf(nullptr, 0, format, args...);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

// A number or an address in lower-case hexadecimal ("0xfe600000"). Inline,
// like Format, for the sources that the fuzzers build without Text.cpp (the
// linker map's reader among them).
inline std::string Hex(std::uint64_t value) {
  return Format("0x%llx", static_cast<unsigned long long>(value));
}

// A simulated time: in microseconds to the nanosecond below 10 ms, in
// milliseconds to the microsecond from there ("102.910 us", "802.610 ms").
std::string Duration(sim::Picoseconds time);

// A count with its thousands separated ("4,220,792").
std::string Count(std::uint64_t count);

}  // namespace runner
