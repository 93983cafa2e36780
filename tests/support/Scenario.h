// Scenario tests: a platform, a run of the driver, the facts. Every scenario
// is written once and runs on each target, so that the host build and the
// shipped image are held to the same behaviour.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "runner/Target.h"
#include "sim/Platform.h"
#include "sim/Presets.h"

namespace testsupport {

enum class TargetKind { Host };

std::unique_ptr<runner::Target> MakeTarget(TargetKind kind);
std::string TargetName(const ::testing::TestParamInfo<TargetKind> &info);
void PrintTo(TargetKind kind, std::ostream *out);

class ScenarioTest : public ::testing::TestWithParam<TargetKind> {
 protected:
  // The default board; a test changes it before calling Run().
  ScenarioTest() { sim::BuildDefaultBoard(platform); }

  runner::RunResult Run() { return MakeTarget(GetParam())->Run(platform); }

  sim::Platform platform;
};

}  // namespace testsupport

// Runs every test of `suite` on every target.
#define HIDPROBE_SCENARIOS_ON_ALL_TARGETS(suite)                                   \
  INSTANTIATE_TEST_SUITE_P(Targets, suite,                                         \
                           ::testing::Values(::testsupport::TargetKind::Host),     \
                           ::testsupport::TargetName)
