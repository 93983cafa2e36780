// SPDX-License-Identifier: BSD-2-Clause-Patent
// A run compared as it streams against a kept trace says where the two part
// exactly as the comparison of the two whole traces does: the access, the
// agreeing ones before it, what each did next and how many each made.
#include <gtest/gtest.h>

#include "support/TraceComparison.h"

namespace {

using testsupport::StreamedTraceComparison;

std::vector<sim::Access> Reads(std::size_t count, std::uint64_t changedAt = ~0ULL) {
  std::vector<sim::Access> trace;
  for (std::size_t i = 0; i < count; ++i) {
    trace.push_back({sim::Op::Read, 4, 0xFE600000 + 4 * i, i == changedAt ? 0xBAD : i, 250'000 * i});
  }
  return trace;
}

std::string Streamed(const std::vector<sim::Access> &reference, const std::vector<sim::Access> &other) {
  StreamedTraceComparison comparison(testsupport::AccessesOf(other), "image", "host build");
  for (const sim::Access &a : reference) comparison.Compare(a);
  return comparison.Divergence();
}

TEST(TraceComparisonTest, AStreamedRunPartsWhereTheWholeTracesPart) {
  const struct {
    const char *name;
    std::vector<sim::Access> reference, other;
  } cases[] = {
      {"the same accesses", Reads(20), Reads(20)},
      {"the first access differs", Reads(20), Reads(20, 0)},
      {"one in the middle differs", Reads(20), Reads(20, 10)},
      {"the last differs", Reads(20), Reads(20, 19)},
      {"the other run made fewer", Reads(20), Reads(12)},
      {"the other run made more", Reads(12), Reads(20)},
      {"the other run made none", Reads(5), {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = testsupport::TraceDivergence(c.reference, c.other, "image");
    EXPECT_EQ(Streamed(c.reference, c.other), whole);
    EXPECT_EQ(whole.empty(), c.reference == c.other);
  }
}

TEST(TraceComparisonTest, NamesTheAccessWhereTheRunsPartAndWhatEachMade) {
  const std::string parted = Streamed(Reads(20), Reads(21, 10));
  EXPECT_NE(parted.find("image trace parts from the host build's at access 10 (host build made 20, image 21)"),
            std::string::npos)
      << parted;
  EXPECT_NE(parted.find("0x00000bad"), std::string::npos) << parted;
}

}  // namespace
