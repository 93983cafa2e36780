// SPDX-License-Identifier: BSD-2-Clause-Patent
// Every named fault of the platform model, run through the shipped image (and
// the host build, which its trace must match): whatever the hardware or the
// firmware does, the run keeps every invariant (checked by the scenario
// fixture on every run), the stall bound among them. The time-stamp counter
// runs at 1 THz so that a transfer deadline passes after 1.6 ms of simulated
// time; build/stall-bench gives the same faults at a realistic rate.
#include <gtest/gtest.h>

#include <algorithm>

#include "runner/StallBound.h"
#include "sim/FaultMatrix.h"
#include "support/Scenario.h"

using namespace testsupport;

namespace sim {
void PrintTo(const NamedFault &fault, std::ostream *out) { *out << fault.name; }
}  // namespace sim

namespace {

class FaultMatrixTest : public ::testing::TestWithParam<sim::NamedFault> {};

TEST_P(FaultMatrixTest, KeepsEveryInvariantAndReturnsWithinItsBound) {
  const sim::NamedFault &fault = GetParam();
  const Outcome run = RunOn(TargetKind::Image, [&](sim::Platform &platform) {
    fault.apply(platform);
    platform.tscHz = 1'000'000'000'000;
  });
  SCOPED_TRACE(fault.description);
  EXPECT_TRUE(run.violations.empty()) << runner::Describe(run.violations);
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  const runner::StallBound bound = runner::StallBoundFor(*run.platform);
  const auto &table = run.result.probeTableBefore;
  const auto entries =
      static_cast<std::size_t>(std::count_if(table.begin(), table.end(), [](const ProbeEntry &e) {
        return e.ControllerIndex != ProbeTableEnd;
      }));
  EXPECT_LE(run.platform->clock().Now(), bound.Total(entries));
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, ::testing::ValuesIn(sim::FaultMatrix()),
                         [](const ::testing::TestParamInfo<sim::NamedFault> &info) {
                           std::string name = info.param.name;
                           for (char &c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
