// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where two runs' traces part: compared whole, or one run compared as it is
// made with the other's kept trace, so that a run of millions of accesses is
// never held twice.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sim/Trace.h"

namespace testsupport {

// Where two traces part, with the accesses around it (`referenceName` is the
// first's, `otherName` the second's); empty when they agree access by access.
std::string TraceDivergence(const std::vector<sim::Access> &a, const std::vector<sim::Access> &b,
                            const std::string &otherName,
                            const std::string &referenceName = "host build");

// The reference run's accesses, handed over one by one as the run makes them
// (sim::Trace::StreamTo), against the other run's, read one at a time. It
// keeps only what it needs to say where they part, and says it as
// TraceDivergence would of the two whole traces.
class StreamedTraceComparison {
 public:
  // The other run's next access, or nullptr after its last.
  using Source = std::function<const sim::Access *()>;

  StreamedTraceComparison(Source other, std::string otherName, std::string referenceName);
  void Compare(const sim::Access &access);
  // Empty when the runs agree access by access. Reads the rest of the other
  // run's accesses, to count them.
  std::string Divergence();

 private:
  const sim::Access *NextOther();

  Source other_;
  std::string otherName_, referenceName_;
  std::size_t compared_ = 0, otherRead_ = 0, at_ = 0;
  bool parted_ = false;
  std::deque<sim::Access> before_;                    // the last agreeing accesses
  std::vector<sim::Access> referenceAfter_, otherAfter_;  // from where they part
};

// A source over a kept trace.
StreamedTraceComparison::Source AccessesOf(const std::vector<sim::Access> &trace);

}  // namespace testsupport
