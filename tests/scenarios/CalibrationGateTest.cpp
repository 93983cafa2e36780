// SPDX-License-Identifier: BSD-2-Clause-Patent
// The calibration gate: which HOB lists and configuration tables skip the
// window, and what a skipped window leaves untouched.
#include <gtest/gtest.h>

#include <functional>

#include "sim/HobListBuilder.h"
#include "startup/CalibrationGate.h"
#include "startup/HobList.h"
#include "support/Scenario.h"
#include "support/StartUpTrace.h"

using namespace testsupport;
using sim::HobListBuilder;

namespace {

// The GUID whose GUID-extension HOB, met before the end of the list, makes the driver skip the
// calibration window.
constexpr EFI_GUID kMarker = CalibrationHobGuid;

// The marker with one of its 64-bit halves changed.
EFI_GUID MarkerWithFirstHalfOnly() {
  // Flipping the last byte of Data4 keeps bytes 0 to 7 (Data1, Data2, Data3) equal to the
  // marker's, so a comparison of only the first 64 bits would wrongly match.
  EFI_GUID guid = kMarker;
  guid.Data4[7] ^= 0x01;
  return guid;
}
EFI_GUID MarkerWithSecondHalfOnly() {
  // Flipping the top bit of Data1 keeps Data4, the second 64 bits, equal to the marker's.
  EFI_GUID guid = kMarker;
  guid.Data1 ^= 0x80000000;
  return guid;
}

// Runs of HOBs that take the walk from the start of a list up to `offset`
// without an end-of-list HOB, each as long as a HOB can be.
HobListBuilder &FillTo(HobListBuilder &hobs, std::size_t offset) {
  // The largest multiple of 8 that still fits the 16-bit HobLength field.
  constexpr std::uint16_t kLongest = 0xFFF8;
  while (hobs.Size() + kLongest <= offset) hobs.Hob(sim::kHobResourceDescriptor, kLongest);
  // A last, shorter HOB makes the list reach exactly `offset`; for example, from a size of 0, an
  // offset of 0x10000 takes one 0xFFF8 run and then an 8-byte one.
  if (hobs.Size() < offset) {
    hobs.Hob(sim::kHobResourceDescriptor, static_cast<std::uint16_t>(offset - hobs.Size()));
  }
  return hobs;
}

// One HOB list to install as the first list, and whether the window is expected to run with it.
struct HobCase {
  const char *name;
  std::function<sim::HobListLayout()> list;
  bool windowRuns;
};

// The cases pin each rule of the walk: only the GUID-extension type counts, both GUID halves must
// match, the walk stops at the end-of-list type whatever its length, and it is bounded by
// MaxHobListBytes.
const HobCase kHobCases[] = {
    {"typical list, no marker", [] { return sim::TypicalHobList(); }, true},
    {"only the end-of-list HOB", [] { return HobListBuilder().End().Build(); }, true},
    {"marker as the first HOB",
     [] { return HobListBuilder().GuidHob(kMarker).Typical().End().Build(); }, false},
    {"marker between other HOBs",
     [] { return HobListBuilder().Typical().GuidHob(kMarker, 16).Typical().End().Build(); }, false},
    {"marker just before the end",
     [] { return HobListBuilder().Typical().GuidHob(kMarker).End().Build(); }, false},
    {"marker's bytes in a memory-allocation HOB",
     [] {
       // The marker's bytes are present but sit in a HOB of another type, so the window still
       // runs.
       return HobListBuilder().Typical().Named(sim::kHobMemoryAllocation, kMarker, 24).End().Build();
     },
     true},
    {"marker's bytes in a resource HOB, then the marker",
     [] {
       return HobListBuilder()
           .Named(sim::kHobResourceDescriptor, kMarker, 24)
           .Typical()
           .GuidHob(kMarker)
           .End()
           .Build();
     },
     false},
    {"GUID HOB matching the marker's first half only",
     [] { return HobListBuilder().Typical().GuidHob(MarkerWithFirstHalfOnly()).End().Build(); },
     true},
    {"GUID HOB matching the marker's second half only",
     [] { return HobListBuilder().Typical().GuidHob(MarkerWithSecondHalfOnly()).End().Build(); },
     true},
    {"marker behind the end-of-list HOB",
     [] { return HobListBuilder().Typical().End().GuidHob(kMarker).End().Build(); }, true},
    {"end-of-list HOB with length 24, marker behind it",
     [] {
       // The end-of-list type stops the walk even though its length would lead on to the marker.
       return HobListBuilder().Typical().Hob(sim::kHobEndOfList, 24).GuidHob(kMarker).End().Build();
     },
     true},
    // A walk that stepped by these lengths would stay on the HOB for ever, or
    // land on a header that leads on to the marker.
    {"HobLength 0 before the marker",
     [] {
       return HobListBuilder().Typical().Hob(sim::kHobCpu, 0, 16).GuidHob(kMarker).End().Build();
     },
     true},
    {"HobLength 4 before the marker",
     [] {
       // The 4-byte HOB's successor is placed where a 4-byte step would land.
       return HobListBuilder()
           .Typical()
           .Hob(sim::kHobCpu, 4, 4)  // its reserved field holds the next header
           .Hob(sim::kHobCpu, 20, 20)
           .GuidHob(kMarker)
           .End()
           .Build();
     },
     true},
    {"no end-of-list HOB, zeros behind the list",
     [] { return HobListBuilder().Typical().Build(4096); }, true},
    {"no end-of-list HOB, marker at the last offset the walk examines",
     [] {
       HobListBuilder hobs;
       // The marker's header starts 8 bytes before the limit, the last offset the walk still
       // reads, so the window is skipped.
       return FillTo(hobs, MaxHobListBytes - 8).GuidHob(kMarker).Build();
     },
     false},
    {"no end-of-list HOB, marker just beyond the walk's reach",
     [] {
       HobListBuilder hobs;
       // The marker starts exactly at the limit, so the bounded walk never reaches it and the
       // window runs.
       return FillTo(hobs, MaxHobListBytes).GuidHob(kMarker).End().Build();
     },
     true},
};

class CalibrationGateTest : public ScenarioTest {};

// The window, when it runs, is everything before LocateProtocol; a skipped
// window leaves no processor or port access at all.
void ExpectWindow(const Outcome &run, bool runs, const char *name) {
  // The trace is checked only for a run that returned, because a failed run has no meaningful
  // start-up part.
  ASSERT_TRUE(run.result.returned) << name << ": " << run.result.failure;
  const auto startUp = StartUpAccesses(run.trace());
  if (runs) {
    ASSERT_FALSE(startUp.empty()) << name;
    // A running window is expected to open with a Flags access and to include at least two port
    // reads.
    EXPECT_EQ(startUp.front().op, sim::Op::Flags) << name;
    EXPECT_GE(CountOf(startUp, sim::Op::PortRead), 2) << name;
  } else {
    // gtest evaluates the streamed message only when the check fails, and startUp is then
    // non-empty, so front() is not called on an empty vector.
    EXPECT_TRUE(startUp.empty()) << name << ": first access " << sim::Describe(startUp.front());
  }
  // Skipped or not, the probe must still run after the window, so the whole trace is longer than
  // its start-up part.
  EXPECT_GT(run.trace().Entries().size(), startUp.size()) << name << ": the probe did not follow";
}

TEST_P(CalibrationGateTest, OnlyAGuidExtensionHobNamedByTheMarkerBeforeTheEndSkipsTheWindow) {
  for (const HobCase &c : kHobCases) {
    const Outcome run = Run([&](sim::Platform &platform) { platform.firmware.hobLists[0] = c.list(); });
    ExpectWindow(run, c.windowRuns, c.name);
  }
}

TEST_P(CalibrationGateTest, ASkippedWindowLeavesTheInterruptFlagAsFound) {
  // Both interrupt states are tried, so that returning with the state as found cannot pass by
  // coincidence.
  for (const bool enabled : {true, false}) {
    const Outcome run = Run([&](sim::Platform &platform) {
      platform.interruptsEnabled = enabled;
      platform.firmware.hobLists[0] = HobListBuilder().GuidHob(kMarker).End().Build();
    });
    ASSERT_TRUE(run.result.returned) << run.result.failure;
    EXPECT_TRUE(StartUpAccesses(run.trace()).empty());
    // With the window skipped, there must be no read of the flags and no cli or sti at all.
    EXPECT_EQ(CountOf(run.trace().Entries(), sim::Op::Flags) +
                  CountOf(run.trace().Entries(), sim::Op::Cli) +
                  CountOf(run.trace().Entries(), sim::Op::Sti),
              0);
    EXPECT_EQ(run.result.interruptsEnabledAtReturn, enabled);
  }
}

TEST_P(CalibrationGateTest, TheFirstConfigurationEntryUnderTheHobListGuidIsTheListSearched) {
  using sim::ConfigurationEntry;
  using sim::VendorTable;
  // The list index in each VendorTable::HobList entry selects from these two lists: 0 is
  // withMarker and 1 is without.
  const sim::HobListLayout withMarker = HobListBuilder().Typical().GuidHob(kMarker).End().Build();
  const sim::HobListLayout without = sim::TypicalHobList();
  const ConfigurationEntry acpi = sim::TypicalConfigurationTable().front();
  const struct {
    const char *name;
    std::vector<ConfigurationEntry> table;
    // An empty value leaves NumberOfTableEntries to the platform; a set value overrides it, which
    // shows that the search stops at the claimed count.
    std::optional<std::uint64_t> claimedEntries;
    bool windowRuns;
  } cases[] = {
      {"marker list behind other tables", {acpi, {HobListGuid, VendorTable::HobList, 0}}, {}, false},
      {"no entries", {}, {}, true},
      {"zero entries claimed, marker list in the table",
       {{HobListGuid, VendorTable::HobList, 0}}, 0, true},
      {"no entry under the HOB list GUID", {acpi}, {}, true},
      {"null VendorTable", {acpi, {HobListGuid, VendorTable::Null}}, {}, true},
      {"null VendorTable before the marker list",
       {{HobListGuid, VendorTable::Null}, {HobListGuid, VendorTable::HobList, 0}}, {}, true},
      {"marker list before a list without",
       {{HobListGuid, VendorTable::HobList, 0}, {HobListGuid, VendorTable::HobList, 1}}, {}, false},
      {"list without before the marker list",
       {{HobListGuid, VendorTable::HobList, 1}, {HobListGuid, VendorTable::HobList, 0}}, {}, true},
      {"marker list beyond the claimed count",
       {acpi, {HobListGuid, VendorTable::HobList, 0}}, 1, true},
  };
  // Only the first entry under the HOB list GUID decides the outcome; a null VendorTable there
  // runs the window rather than letting the search move on to a later entry.
  for (const auto &c : cases) {
    const Outcome run = Run([&](sim::Platform &platform) {
      platform.firmware.hobLists = {withMarker, without};
      platform.firmware.configurationTable = c.table;
      platform.firmware.numberOfTableEntries = c.claimedEntries;
    });
    ExpectWindow(run, c.windowRuns, c.name);
  }
}

// Each TEST_P of this fixture runs once for every target parameter that this macro supplies.
HIDPROBE_SCENARIOS_ON_ALL_TARGETS(CalibrationGateTest);

}  // namespace
