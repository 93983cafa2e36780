#include "support/Scenario.h"

#include <cstring>

namespace testsupport {

namespace {
const char *Name(TargetKind kind) {
  switch (kind) {
    case TargetKind::Host: return "Host";
  }
  return "Unknown";
}

void ExpectSameRun(const Outcome &reference, const Outcome &other, const std::string &otherName) {
  const auto &a = reference.trace().Entries();
  const auto &b = other.trace().Entries();
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (!(a[i] == b[i])) {
      ADD_FAILURE() << otherName << " trace differs from the host build at access " << i
                    << ":\n  host:  " << sim::Describe(a[i]) << "\n  " << otherName << ": "
                    << sim::Describe(b[i]);
      break;
    }
  }
  EXPECT_EQ(a.size(), b.size()) << otherName << " trace length differs from the host build";
  EXPECT_EQ(reference.trace().Dropped(), other.trace().Dropped());
  const runner::RunResult &x = reference.result, &y = other.result;
  EXPECT_EQ(x.returned, y.returned) << otherName << ": " << y.failure;
  EXPECT_EQ(x.status, y.status) << otherName;
  EXPECT_EQ(x.interruptsEnabledAtReturn, y.interruptsEnabledAtReturn) << otherName;
  EXPECT_EQ(x.settingsAfter, y.settingsAfter) << otherName;
  ASSERT_EQ(x.probeTableAfter.size(), y.probeTableAfter.size()) << otherName;
  for (std::size_t i = 0; i < x.probeTableAfter.size(); ++i) {
    EXPECT_EQ(0, std::memcmp(&x.probeTableAfter[i], &y.probeTableAfter[i], sizeof(ProbeEntry)))
        << otherName << ": probe table entry " << i;
  }
}
}  // namespace

std::string TargetName(const ::testing::TestParamInfo<TargetKind> &info) { return Name(info.param); }

void PrintTo(TargetKind kind, std::ostream *out) { *out << Name(kind); }

std::unique_ptr<runner::Target> MakeTarget(TargetKind kind) {
  switch (kind) {
    case TargetKind::Host: return runner::MakeHostTarget();
  }
  return nullptr;
}

std::unique_ptr<sim::Platform> BuildPlatform(const PlatformSetup &setup) {
  auto platform = std::make_unique<sim::Platform>();
  sim::BuildDefaultBoard(*platform);
  if (setup) setup(*platform);
  return platform;
}

Outcome RunOn(TargetKind kind, const PlatformSetup &setup) {
  Outcome outcome{BuildPlatform(setup), {}};
  outcome.result = MakeTarget(kind)->Run(*outcome.platform);
  if (kind != TargetKind::Host) {
    Outcome reference{BuildPlatform(setup), {}};
    reference.result = MakeTarget(TargetKind::Host)->Run(*reference.platform);
    ExpectSameRun(reference, outcome, Name(kind));
  }
  return outcome;
}

}  // namespace testsupport
