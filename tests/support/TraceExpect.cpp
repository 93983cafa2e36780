// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "support/TraceExpect.h"

#include <cstdio>
#include <string>

namespace testsupport {

// Keeps only Read and Write accesses, in trace order.
std::vector<sim::Access> DeviceAccesses(const sim::Trace &trace) {
  std::vector<sim::Access> accesses;
  for (const sim::Access &a : trace.Entries()) {
    if (a.op == sim::Op::Read || a.op == sim::Op::Write) accesses.push_back(a);
  }
  return accesses;
}

namespace {
// Formats as op letter, width in bits and hex address, e.g. "R8 0x1000", adding " value 0x…" only
// when the step has a value.
std::string Show(const Step &step) {
  char text[96];
  const int length = std::snprintf(text, sizeof text, "%s%u 0x%llx",
                                   step.op == sim::Op::Read ? "R" : "W", step.width * 8,
                                   static_cast<unsigned long long>(step.address));
  if (step.value) {
    std::snprintf(text + length, sizeof text - length, " value 0x%llx",
                  static_cast<unsigned long long>(*step.value));
  }
  return text;
}

// A step's value is compared only when it is set; op, width and address must always match.
bool Same(const sim::Access &a, const Step &s) {
  return a.op == s.op && a.width == s.width && a.address == s.address &&
         (!s.value || a.value == *s.value);
}
}  // namespace

::testing::AssertionResult StepsAre(const std::vector<sim::Access> &actual,
                                    const std::vector<Step> &expected) {
  // A mismatch within the common prefix is reported first, at its index. Only when all shared
  // steps match is a length difference reported, naming the first extra access or the first
  // missing step.
  const std::size_t common = std::min(actual.size(), expected.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (!Same(actual[i], expected[i])) {
      return ::testing::AssertionFailure() << "step " << i << ": expected " << Show(expected[i])
                                           << ", got " << sim::Describe(actual[i]);
    }
  }
  if (actual.size() != expected.size()) {
    auto failure = ::testing::AssertionFailure()
                   << "expected " << expected.size() << " steps, got " << actual.size();
    if (actual.size() > common) failure << "; first extra: " << sim::Describe(actual[common]);
    if (expected.size() > common) failure << "; first missing: " << Show(expected[common]);
    return failure;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
