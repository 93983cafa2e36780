// SPDX-License-Identifier: BSD-2-Clause-Patent
// Scenario tests: a platform, a run of the driver, the facts. Every scenario
// is written once and runs on each target. A scenario describes its platform
// as a change to the default board, so that the same platform can be built
// afresh for another target: a run on any target but the host build is
// checked against a host run of the same platform, access by access.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "runner/Invariants.h"
#include "runner/Target.h"
#include "sim/Platform.h"
#include "sim/Presets.h"
#include "support/TraceComparison.h"

namespace testsupport {

// The host build of the driver's sources, and the firmware image of the same
// variant run on the emulated CPU.
enum class TargetKind { Host, Image };

// The image of the variant that this test executable was built with
// (support/ShippedImage.cpp, compiled into each test executable).
extern const char *const kShippedImagePath;

std::unique_ptr<runner::Target> MakeTarget(TargetKind kind);
std::string TargetName(const ::testing::TestParamInfo<TargetKind> &info);
void PrintTo(TargetKind kind, std::ostream *out);

using PlatformSetup = std::function<void(sim::Platform &)>;

// A finished run: the platform as the driver left it, the run's result, and
// the invariants it broke (runner/Invariants.h).
struct Outcome {
  std::unique_ptr<sim::Platform> platform;
  runner::RunResult result;
  std::vector<runner::Violation> violations;

  const sim::Trace &trace() const { return platform->trace(); }
};

// The default board at `values` (where a driver image built with them, or
// patched to them, finds ECAM, the PM timer and the mirrors), changed by
// `setup`.
std::unique_ptr<sim::Platform> BuildPlatform(const PlatformSetup &setup,
                                             const sim::PlatformValues &values = {});

// Runs on `kind`; for a target other than the host build, also runs the host
// build on an identical platform and adds a test failure for every difference
// in trace or result.
Outcome RunOn(TargetKind kind, const PlatformSetup &setup);

// Runs on `target` alone, with no comparison, on a board at the values the
// target's driver was built with.
Outcome RunOn(runner::Target &target, const PlatformSetup &setup = {});

// Runs on `target` alone on a platform built whole by `board` (a preset's
// builder, say), with no comparison.
Outcome RunOnBoard(runner::Target &target, const PlatformSetup &board);

// Runs on `target` on a platform built whole by `board`, handing each access
// to `comparison` as it is made instead of keeping it. The run is not checked
// against the invariants, which need its trace: the run it is compared with
// is, and one that agrees with it access by access and in its result keeps
// them as well.
Outcome RunComparedOnBoard(runner::Target &target, const PlatformSetup &board,
                           StreamedTraceComparison &comparison);

// The stores to HidDeviceFlag that a run made (a target that records memory
// writes only).
std::size_t FlagStores(const runner::RunResult &result);

// Every run through RunOn is checked against the invariants that every run
// must keep, and each one it breaks is a test failure, except those that a
// scenario breaks on purpose and waives, for as long as this object lives.
class InvariantsWaived {
 public:
  explicit InvariantsWaived(std::vector<runner::Invariant> waived);
  ~InvariantsWaived();
  InvariantsWaived(const InvariantsWaived &) = delete;
  InvariantsWaived &operator=(const InvariantsWaived &) = delete;

 private:
  std::vector<runner::Invariant> previous_;
};

// Every way in which `other` (a run on the target named `otherName`) differs
// from `reference` (the host build's run on an identical platform): the first
// access where the traces part, with the accesses around it, then each result
// field that differs. Empty when the runs agree.
std::vector<std::string> Differences(const Outcome &reference, const Outcome &other,
                                     const std::string &otherName);
// The same but for the traces: how the runs ended, their status, interrupt
// flag, settings block and probe table.
std::vector<std::string> ResultDifferences(const Outcome &reference, const Outcome &other,
                                           const std::string &otherName);

class ScenarioTest : public ::testing::TestWithParam<TargetKind> {
 protected:
  Outcome Run(const PlatformSetup &setup = {}) { return RunOn(GetParam(), setup); }
};

}  // namespace testsupport

// Runs every test of `suite` on every target.
#define HIDPROBE_SCENARIOS_ON_ALL_TARGETS(suite)                                   \
  INSTANTIATE_TEST_SUITE_P(Targets, suite,                                         \
                           ::testing::Values(::testsupport::TargetKind::Host,      \
                                             ::testsupport::TargetKind::Image),    \
                           ::testsupport::TargetName)
