#include "support/Scenario.h"

namespace testsupport {

std::unique_ptr<runner::Target> MakeTarget(TargetKind kind) {
  switch (kind) {
    case TargetKind::Host: return runner::MakeHostTarget();
  }
  return nullptr;
}

namespace {
const char *Name(TargetKind kind) {
  switch (kind) {
    case TargetKind::Host: return "Host";
  }
  return "Unknown";
}
}  // namespace

std::string TargetName(const ::testing::TestParamInfo<TargetKind> &info) { return Name(info.param); }

void PrintTo(TargetKind kind, std::ostream *out) { *out << Name(kind); }

}  // namespace testsupport
