// SPDX-License-Identifier: BSD-2-Clause-Patent
// Compact expectations on an access trace: a list of steps such as
// R8(Ecam(0xA9000, 0x84)) or W32(Ecam(0xA9000, 0x10), 0xFE600000).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/Platform.h"

namespace testsupport {

struct Step {
  sim::Op op;
  unsigned width;
  std::uint64_t address;
  std::optional<std::uint64_t> value;  // unchecked when empty
};

// On the default board, where the test variants' images find ECAM.
inline std::uint64_t Ecam(std::uint64_t function, std::uint16_t reg) {
  return sim::PlatformValues{}.ecamBase + function + reg;
}

inline Step R8(std::uint64_t a, std::optional<std::uint64_t> v = {}) { return {sim::Op::Read, 1, a, v}; }
inline Step R16(std::uint64_t a, std::optional<std::uint64_t> v = {}) { return {sim::Op::Read, 2, a, v}; }
inline Step R32(std::uint64_t a, std::optional<std::uint64_t> v = {}) { return {sim::Op::Read, 4, a, v}; }
inline Step W8(std::uint64_t a, std::uint64_t v) { return {sim::Op::Write, 1, a, v}; }
inline Step W16(std::uint64_t a, std::uint64_t v) { return {sim::Op::Write, 2, a, v}; }
inline Step W32(std::uint64_t a, std::uint64_t v) { return {sim::Op::Write, 4, a, v}; }

// The memory-mapped device accesses of a trace, without processor events,
// port reads or service calls.
std::vector<sim::Access> DeviceAccesses(const sim::Trace &trace);

// Passes when `actual` is exactly `expected`, step by step.
::testing::AssertionResult StepsAre(const std::vector<sim::Access> &actual,
                                    const std::vector<Step> &expected);

}  // namespace testsupport
