// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "support/Scenario.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "runner/ImageTarget.h"
#include "sim/Firmware.h"

namespace testsupport {

namespace {
// Returns a fixed string for each TargetKind, so test names and printed parameters agree; a value
// outside the enum falls through the switch to "Unknown".
const char *Name(TargetKind kind) {
  switch (kind) {
    case TargetKind::Host: return "Host";
    case TargetKind::Image: return "Image";
  }
  return "Unknown";
}

}  // namespace

namespace {

// Renders `size` bytes as two-digit lowercase hex separated by single spaces, so {0x0a, 0xff}
// becomes "0a ff"; a size of 0 gives an empty string.
std::string Bytes(const void *data, std::size_t size) {
  std::ostringstream text;
  const auto *bytes = static_cast<const std::uint8_t *>(data);
  for (std::size_t i = 0; i < size; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
    text << (i ? " " : "") << hex;
  }
  return text.str();
}

// Joins every difference into one failure message, so a single mismatching run is reported once
// with all its differences; nothing is reported when Differences finds none.
void ExpectSameRun(const Outcome &reference, const Outcome &other, const std::string &otherName) {
  const std::vector<std::string> differences = Differences(reference, other, otherName);
  if (differences.empty()) return;
  std::ostringstream text;
  for (const std::string &difference : differences) text << difference << "\n";
  ADD_FAILURE() << text.str();
}
}  // namespace

// Collects the trace divergence first, then a mismatch in the dropped-access count, then each
// result field that differs, in that order; the vector is empty only when all three checks agree.
std::vector<std::string> Differences(const Outcome &reference, const Outcome &other,
                                     const std::string &otherName) {
  std::vector<std::string> found;
  if (std::string trace = TraceDivergence(reference.trace().Entries(), other.trace().Entries(), otherName);
      !trace.empty()) {
    found.push_back(trace);
  }
  // Entries beyond the trace limit are not kept, so for that tail only the count of accesses can
  // be compared.
  if (reference.trace().Dropped() != other.trace().Dropped()) {
    found.push_back("number of accesses beyond the trace limit differs: host " +
                    std::to_string(reference.trace().Dropped()) + ", " + otherName + " " +
                    std::to_string(other.trace().Dropped()));
  }
  for (std::string &difference : ResultDifferences(reference, other, otherName)) {
    found.push_back(std::move(difference));
  }
  return found;
}

// Each differing field adds one line of the form "<what> differs: host <x>, <otherName> <y>",
// where the reference run is always labelled host.
std::vector<std::string> ResultDifferences(const Outcome &reference, const Outcome &other,
                                           const std::string &otherName) {
  std::vector<std::string> found;
  const auto differ = [&](const std::string &what, const std::string &host, const std::string &its) {
    found.push_back(what + " differs: host " + host + ", " + otherName + " " + its);
  };
  const runner::RunResult &x = reference.result, &y = other.result;
  const auto ending = [](const runner::RunResult &r) {
    return r.returned ? std::string("returned") : "stopped (" + r.failure + ")";
  };
  // The failure text is compared as well, so two runs that both stopped for different reasons
  // still count as a difference.
  if (x.returned != y.returned || x.failure != y.failure) differ("how the run ended", ending(x), ending(y));
  if (x.status != y.status) differ("status", sim::StatusName(x.status), sim::StatusName(y.status));
  if (x.interruptsEnabledAtReturn != y.interruptsEnabledAtReturn) {
    differ("interrupt flag at return", x.interruptsEnabledAtReturn ? "set" : "clear",
           y.interruptsEnabledAtReturn ? "set" : "clear");
  }
  // Only the first differing offset is reported. If one block is a prefix of the other, the scan
  // stops at the shorter length and that side shows "(none)": host {01, 02} against other {01, 02,
  // 03} gives offset 2, host (none), other 03.
  if (x.settingsAfter != y.settingsAfter) {
    std::size_t i = 0;
    while (i < std::min(x.settingsAfter.size(), y.settingsAfter.size()) &&
           x.settingsAfter[i] == y.settingsAfter[i]) {
      ++i;
    }
    const auto byte = [i](const std::vector<std::uint8_t> &block) {
      return i < block.size() ? Bytes(&block[i], 1) : std::string("(none)");
    };
    differ("settings block at offset " + std::to_string(i), byte(x.settingsAfter), byte(y.settingsAfter));
  }
  // A length mismatch is reported on its own. Entries are compared byte by byte only when the
  // lengths are equal, and each differing entry is shown as its raw bytes.
  if (x.probeTableAfter.size() != y.probeTableAfter.size()) {
    differ("probe table length", std::to_string(x.probeTableAfter.size()),
           std::to_string(y.probeTableAfter.size()));
  } else {
    for (std::size_t i = 0; i < x.probeTableAfter.size(); ++i) {
      if (std::memcmp(&x.probeTableAfter[i], &y.probeTableAfter[i], sizeof(ProbeEntry)) != 0) {
        differ("probe table entry " + std::to_string(i),
               Bytes(&x.probeTableAfter[i], sizeof(ProbeEntry)),
               Bytes(&y.probeTableAfter[i], sizeof(ProbeEntry)));
      }
    }
  }
  return found;
}

// Counts writes into the settings block at the HidDeviceFlag offset; a target that records no
// memory writes always yields 0.
std::size_t FlagStores(const runner::RunResult &result) {
  return static_cast<std::size_t>(std::count_if(
      result.memoryWrites.begin(), result.memoryWrites.end(), [](const runner::MemoryWrite &w) {
        return w.region == runner::MemoryWrite::Region::SettingsBlock &&
               w.offset == sim::kHidDeviceFlagOffset;
      }));
}

std::string TargetName(const ::testing::TestParamInfo<TargetKind> &info) { return Name(info.param); }

void PrintTo(TargetKind kind, std::ostream *out) { *out << Name(kind); }

// Both kinds load the same shipped image path; a kind outside the enum yields nullptr.
std::unique_ptr<runner::Target> MakeTarget(TargetKind kind) {
  switch (kind) {
    case TargetKind::Host: return runner::MakeHostTarget(kShippedImagePath);
    case TargetKind::Image: return runner::MakeImageTarget(kShippedImagePath);
  }
  return nullptr;
}

// The default board is built before `setup` runs, so setup changes override it. An empty setup
// leaves the default board as it is.
std::unique_ptr<sim::Platform> BuildPlatform(const PlatformSetup &setup,
                                             const sim::PlatformValues &values) {
  auto platform = std::make_unique<sim::Platform>(values);
  sim::BuildDefaultBoard(*platform);
  if (setup) setup(*platform);
  return platform;
}

namespace {
// The invariants waived at the moment, shared by every run through RunOnPlatform and changed only
// by InvariantsWaived.
std::vector<runner::Invariant> waivedInvariants;
}

// Saves the list before appending, so nested waivers add up and each destructor restores exactly
// the list in force when that object was built; the objects must therefore be destroyed in reverse
// order of construction.
InvariantsWaived::InvariantsWaived(std::vector<runner::Invariant> waived)
    : previous_(waivedInvariants) {
  waivedInvariants.insert(waivedInvariants.end(), waived.begin(), waived.end());
}

InvariantsWaived::~InvariantsWaived() { waivedInvariants = previous_; }

namespace {
// The platform is observed before the run because CheckInvariants compares that start state with
// the platform and result after it. Waived violations are still kept in the outcome; they are only
// kept out of test failures.
Outcome RunOnPlatform(runner::Target &target, std::unique_ptr<sim::Platform> platform) {
  Outcome outcome{std::move(platform), {}, {}};
  const runner::PlatformAtStart atStart = runner::ObserveAtStart(*outcome.platform);
  outcome.result = target.Run(*outcome.platform);
  outcome.violations = runner::CheckInvariants(atStart, *outcome.platform, outcome.result);
  for (const runner::Violation &violation : outcome.violations) {
    if (std::find(waivedInvariants.begin(), waivedInvariants.end(), violation.invariant) !=
        waivedInvariants.end()) {
      continue;
    }
    ADD_FAILURE() << "the " << target.Name() << " run broke an invariant: "
                  << runner::InvariantName(violation.invariant) << ": " << violation.detail;
  }
  return outcome;
}
}  // namespace

Outcome RunOn(runner::Target &target, const PlatformSetup &setup) {
  return RunOnPlatform(target, BuildPlatform(setup, target.BuiltValues()));
}

// Unlike RunOn, no default board is built first: `board` must set up the whole platform.
Outcome RunOnBoard(runner::Target &target, const PlatformSetup &board) {
  auto platform = std::make_unique<sim::Platform>(target.BuiltValues());
  board(*platform);
  return RunOnPlatform(target, std::move(platform));
}

// The stream is attached before Run, so every access the run makes reaches `comparison`. The
// caller asks comparison.Divergence() after this returns. No invariants are checked here.
Outcome RunComparedOnBoard(runner::Target &target, const PlatformSetup &board,
                           StreamedTraceComparison &comparison) {
  Outcome outcome{std::make_unique<sim::Platform>(target.BuiltValues()), {}, {}};
  board(*outcome.platform);
  outcome.platform->trace().StreamTo([&comparison](const sim::Access &a) { comparison.Compare(a); });
  outcome.result = target.Run(*outcome.platform);
  return outcome;
}

// The target run comes first. When the target is not the host, a host run on a fresh platform
// built from the same setup serves as the reference, and its own invariants are checked too. Only
// the target's outcome is returned.
Outcome RunOn(TargetKind kind, const PlatformSetup &setup) {
  Outcome outcome = RunOn(*MakeTarget(kind), setup);
  if (kind != TargetKind::Host) {
    const Outcome reference = RunOn(*MakeTarget(TargetKind::Host), setup);
    ExpectSameRun(reference, outcome, Name(kind));
  }
  return outcome;
}

}  // namespace testsupport
