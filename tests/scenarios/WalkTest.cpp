// SPDX-License-Identifier: BSD-2-Clause-Patent
// The walk over the shipped table (controller 1, target 0x10, descriptor
// register 0x0001): how the controller is reached and mapped, the transfer,
// the descriptor check, and what a failing entry leaves behind.
#include <gtest/gtest.h>

#include <algorithm>

#include "probe/ProbeTable.h"
#include "sim/I2cBoard.h"
#include "support/I2cTransferSteps.h"
#include "support/Scenario.h"
#include "support/TraceExpect.h"

using namespace testsupport;

namespace {

constexpr std::uint64_t kWindow = 0xFE600000;  // where preparation maps controller 1
constexpr std::uint64_t kResetControl = kWindow + 0x204;
constexpr std::uint64_t kController1 = 0xA9000;
constexpr std::uint64_t kHubDeviceId = 0xC00F8002;

std::vector<std::uint64_t> WritesTo(const sim::Trace &trace, std::uint64_t address) {
  std::vector<std::uint64_t> values;
  for (const sim::Access &a : trace.Entries()) {
    if (a.op == sim::Op::Write && a.address == address) values.push_back(a.value);
  }
  return values;
}

bool TouchesWindow(const sim::Trace &trace, std::uint64_t base) {
  return std::any_of(trace.Entries().begin(), trace.Entries().end(), [&](const sim::Access &a) {
    return (a.op == sim::Op::Read || a.op == sim::Op::Write) && a.address - base < 0x1000;
  });
}

// The last four device accesses are the restore of controller 1.
::testing::AssertionResult EndsWithRestore(const sim::Trace &trace) {
  const auto accesses = DeviceAccesses(trace);
  if (accesses.size() < 4) return ::testing::AssertionFailure() << "too few accesses";
  const std::vector<sim::Access> last(accesses.end() - 4, accesses.end());
  const auto c = [](std::uint16_t reg) { return Ecam(kController1, reg); };
  return StepsAre(last, {W32(c(0x10), sim::ControllerBar0AtBoot(1) | 4), W32(c(0x14), 0),
                         W8(c(0x84), 0x08), W16(c(0x04), 0x0006)});
}

PlatformSetup WithDescriptor(std::vector<std::uint8_t> head) {
  return [head](sim::Platform &platform) {
    std::copy(head.begin(), head.end(), sim::HidDevice(platform)->descriptor.begin());
  };
}

class WalkTest : public ScenarioTest {};

TEST_P(WalkTest, AValidDescriptorEndsTheWalkWithSuccessAndLeavesTheFlag) {
  const Outcome run = Run();
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, EFI_SUCCESS);
  EXPECT_EQ(run.result.FlagAfter(), run.result.FlagBefore());

  const sim::HidDescriptor sent = sim::DefaultHidDescriptor();
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), run.result.probeTableAfter[0].Descriptor));
  EXPECT_EQ(sim::HidDevice(*run.platform)->Received(), (std::vector<std::uint8_t>{0x01, 0x00}));

  // Out of reset, the whole transfer, back into reset: nothing else between.
  const auto accesses = TransferAccesses(run.trace());
  const auto start = std::find_if(accesses.begin(), accesses.end(), [](const sim::Access &a) {
    return a.address == kResetControl;
  });
  ASSERT_NE(start, accesses.end());
  EXPECT_TRUE(StepsAre({*start}, {W32(kResetControl, 7)}));
  const std::size_t first = static_cast<std::size_t>(start - accesses.begin()) + 1;
  const TransferReplay replay = ReplayTransfer(accesses, first, {kWindow, 0x10, {0x01, 0x00}, 30});
  ASSERT_TRUE(replay.followed) << replay.mismatch;
  EXPECT_EQ(replay.status, EFI_SUCCESS);
  ASSERT_LT(replay.end, accesses.size());
  EXPECT_TRUE(StepsAre({accesses[replay.end]}, {W32(kResetControl, 0)}));
  EXPECT_EQ(WritesTo(run.trace(), kResetControl), (std::vector<std::uint64_t>{7, 0}));
  EXPECT_TRUE(EndsWithRestore(run.trace()));
}

TEST_P(WalkTest, AFailedTransferKeepsItsStatusPutsTheControllerBackIntoResetAndClearsTheFlag) {
  const struct {
    const char *name;
    PlatformSetup setup;
    EFI_STATUS expected;
  } cases[] = {
      {"no device at the address", &sim::RemoveHidDevice, EFI_DEVICE_ERROR},
      {"the device holds the clock low",
       [](sim::Platform &platform) {
         platform.tscHz = 1'000'000'000'000;  // the deadline passes in 1.6 ms
         sim::HidDevice(platform)->stopAfterBytes = 12;
         sim::HidDevice(platform)->stopMode = sim::HidI2cDevice::StopMode::HoldClock;
       },
       EFI_TIMEOUT},
  };
  for (const auto &c : cases) {
    const Outcome run = Run(c.setup);
    ASSERT_TRUE(run.result.returned) << c.name << ": " << run.result.failure;
    EXPECT_EQ(run.result.status, c.expected) << c.name << ": " << sim::StatusName(run.result.status);
    EXPECT_EQ(run.result.FlagAfter(), 0) << c.name;
    EXPECT_EQ(WritesTo(run.trace(), kResetControl), (std::vector<std::uint64_t>{7, 0})) << c.name;
    EXPECT_TRUE(EndsWithRestore(run.trace())) << c.name;
    EXPECT_TRUE(run.result.OtherSettingsBytesChanged().empty()) << c.name;
  }
}

// Releasing a controller that an earlier user left out of reset resets
// nothing, and a polled driver commonly leaves every interrupt masked: the
// abort must still end the transfer at once, exactly as on a controller that
// has just left reset.
TEST_P(WalkTest, AnAbortEndsTheTransferWhateverInterruptMaskAnEarlierUserLeft) {
  const auto deviceAbsent = [](std::uint32_t mask) {
    return [mask](sim::Platform &platform) {
      sim::RemoveHidDevice(platform);
      sim::ControllerModel(platform, 1)->LeaveOutOfReset(mask);
    };
  };
  const Outcome unmasked = Run(deviceAbsent(0x8FF));
  const Outcome masked = Run(deviceAbsent(0));
  for (const Outcome *run : {&unmasked, &masked}) {
    ASSERT_TRUE(run->result.returned) << run->result.failure;
    EXPECT_EQ(run->result.status, EFI_DEVICE_ERROR) << sim::StatusName(run->result.status);
    EXPECT_EQ(run->result.FlagAfter(), 0);
    EXPECT_EQ(WritesTo(run->trace(), kResetControl), (std::vector<std::uint64_t>{7, 0}));
  }
  EXPECT_EQ(masked.platform->clock().Now(), unmasked.platform->clock().Now());
  EXPECT_LT(masked.platform->clock().Now(), 200 * sim::kMicrosecond)
      << "not the transfer's deadline";
}

TEST_P(WalkTest, ADescriptorOfAnotherLengthOrVersionIsUnsupported) {
  const struct {
    const char *name;
    std::vector<std::uint8_t> head;
  } cases[] = {
      {"version 1.01", {0x1E, 0x00, 0x01, 0x01}},
      {"length 31", {0x1F, 0x00, 0x00, 0x01}},
      {"length 286 (high byte)", {0x1E, 0x01, 0x00, 0x01}},
      {"version 0.00", {0x1E, 0x00, 0x00, 0x00}},
      {"bytes swapped", {0x00, 0x1E, 0x01, 0x00}},
  };
  for (const auto &c : cases) {
    const Outcome run = Run(WithDescriptor(c.head));
    ASSERT_TRUE(run.result.returned) << c.name << ": " << run.result.failure;
    EXPECT_EQ(run.result.status, EFI_UNSUPPORTED) << c.name;
    EXPECT_EQ(run.result.FlagAfter(), 0) << c.name;
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), run.result.probeTableAfter[0].Descriptor))
        << c.name << ": the descriptor read stays in the entry";
    EXPECT_EQ(WritesTo(run.trace(), kResetControl), (std::vector<std::uint64_t>{7, 0})) << c.name;
  }
}

TEST_P(WalkTest, NoFunctionAtTheControllerMeansNoBarReadNoResetWriteAndNoTransfer) {
  const Outcome run = Run([](sim::Platform &platform) { platform.pci.Remove(21, 1); });
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, EFI_UNSUPPORTED);
  EXPECT_EQ(run.result.FlagAfter(), 0);
  EXPECT_FALSE(TouchesWindow(run.trace(), kWindow));
  const auto accesses = DeviceAccesses(run.trace());
  // Preparation (16), the mirror's Device ID, the hub's, the Vendor ID, then
  // straight to the restore.
  ASSERT_EQ(accesses.size(), 16u + 3u + 4u);
  EXPECT_TRUE(StepsAre({accesses.begin() + 16, accesses.begin() + 19},
                       {R16(0xFE023002, 0xFFFF), R16(kHubDeviceId), R16(Ecam(kController1, 0x00), 0xFFFF)}));
  const auto c = [](std::uint16_t reg) { return Ecam(kController1, reg); };
  EXPECT_TRUE(StepsAre({accesses.end() - 4, accesses.end()},
                       {W32(c(0x10), 0xFFFFFFFF), W32(c(0x14), 0xFFFFFFFF), W8(c(0x84), 0xFF),
                        W16(c(0x04), 0xFFFF)}));
}

TEST_P(WalkTest, AControllerShownByItsMirrorIsReachedOnlyThroughTheMirror) {
  const Outcome run =
      Run([](sim::Platform &platform) { sim::Mirrors(platform).views[1] = sim::MirrorView::Shows; });
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, EFI_SUCCESS);
  const auto accesses = DeviceAccesses(run.trace());
  ASSERT_GT(accesses.size(), 24u);
  EXPECT_TRUE(StepsAre({accesses.begin() + 16, accesses.begin() + 24},
                       {R16(0xFE023002, 0x51E9), R16(kHubDeviceId, 0x5181), R16(0xFE023000, sim::kSimVendorId),
                        R32(0xFE023010, 0xFE600004), R32(0xFE023014, 0), R16(0xFE023004, 0x0006),
                        R8(0xFE023084, 0x08), W32(kResetControl, 7)}));
  // Between the hub's Device ID and the restore, no ECAM access at all.
  for (std::size_t i = 18; i + 4 < accesses.size(); ++i) {
    EXPECT_TRUE(accesses[i].address < sim::PlatformValues{}.ecamBase || accesses[i].address >= sim::PlatformValues{}.ecamBase + sim::PlatformValues{}.ecamSize)
        << sim::Describe(accesses[i]);
  }
}

// A BAR0 that cannot name the controller's memory window is refused like a
// zero one: no store goes through it, on a machine that would fault or
// corrupt memory if one did; the last page the processor reaches still works.
TEST_P(WalkTest, ABarThatNamesNoWindowFailsTheEntryWithoutAStoreThroughIt) {
  const struct {
    const char *name;
    std::uint32_t low, high;
    unsigned addressBits;
    EFI_STATUS status;
  } cases[] = {
      {"both halves read 0", 0, 0, 39, EFI_UNSUPPORTED},
      {"only the type bits set", 0x4, 0, 39, EFI_UNSUPPORTED},
      {"address bits below 4 KiB only", 0xFFC, 0, 39, EFI_UNSUPPORTED},
      {"an I/O BAR, whose store would land in RAM at 0xE204", 0xE001, 0, 39, EFI_UNSUPPORTED},
      {"all ones, from a function that went away", 0xFFFFFFFF, 0xFFFFFFFF, 39, EFI_UNSUPPORTED},
      {"all ones in the upper half", 0xFE600004, 0xFFFFFFFF, 39, EFI_UNSUPPORTED},
      {"garbage in the upper half", 0xFE600004, 0x51E951E9, 39, EFI_UNSUPPORTED},
      {"the first page past 39 address bits", 0x4, 0x80, 39, EFI_UNSUPPORTED},
      {"the last page below 39 address bits", 0xFFFFF004, 0x7F, 39, EFI_SUCCESS},
      {"2^47 on a 52-bit processor: non-canonical", 0x4, 0x8000, 52, EFI_UNSUPPORTED},
      {"the last canonical page on a 52-bit processor", 0xFFFFF004, 0x7FFF, 52, EFI_SUCCESS},
      {"the first page past 46 address bits", 0x4, 0x4000, 46, EFI_UNSUPPORTED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Run([&](sim::Platform &platform) {
      platform.physicalAddressBits = c.addressBits;
      sim::PciFunction &controller = *sim::Controller(platform, 1);
      controller.SetRaw(0x10, 4, c.low);
      controller.SetRaw(0x14, 4, c.high);
      controller.MakeReadOnly(0x10, 8);  // the moves of preparation do not stick
    });
    ASSERT_TRUE(run.result.returned) << run.result.failure;
    EXPECT_EQ(run.result.status, c.status);
    const std::uint64_t base = std::uint64_t{c.high} << 32 | (c.low & 0xFFFFF000);
    if (c.status == EFI_SUCCESS) {
      EXPECT_EQ(WritesTo(run.trace(), base + 0x204), (std::vector<std::uint64_t>{7, 0}));
      continue;
    }
    EXPECT_EQ(run.result.FlagAfter(), 0);
    EXPECT_FALSE(TouchesWindow(run.trace(), base));
    EXPECT_TRUE(run.platform->UnclaimedAccesses().empty())
        << sim::Describe(run.platform->UnclaimedAccesses().front());
  }
}

// BAR0's type bits say whether BAR1 is its upper half: only a 64-bit memory
// BAR has one. Beside a 32-bit BAR, BAR1 is a BAR of its own: taken for an
// upper half, an I/O BAR1 reading 1 would move the window into RAM above
// 4 GiB.
TEST_P(WalkTest, OnlyASixtyFourBitBarTakesBarOneAsItsUpperHalf) {
  const struct {
    const char *name;
    std::uint32_t typeBits;  // BAR0 bits 3:0
    std::uint32_t bar1;      // what BAR1 reads, whatever is written to it
    std::uint64_t window;
  } cases[] = {
      {"a 32-bit BAR beside an I/O BAR1 reading 0x00000001", 0x0, 0x00000001, kWindow},
      {"a prefetchable 32-bit BAR beside a memory BAR1", 0x8, 0xFEB00000, kWindow},
      {"a BAR of the reserved type 1", 0x2, 0x00000001, kWindow},
      {"a BAR of the reserved type 3", 0x6, 0x00000001, kWindow},
      {"a 64-bit BAR whose upper half reads 3", 0x4, 0x00000003, 0x3FE600000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Run([&](sim::Platform &platform) {
      platform.highRamTop = 0x240000000;  // 8 GiB of RAM, 7 of them above 4 GiB
      sim::PciFunction &controller = *sim::Controller(platform, 1);
      controller.SetRaw(0x10, 4, sim::ControllerBar0AtBoot(1) | c.typeBits);
      controller.SetRaw(0x14, 4, c.bar1);
      controller.MakeReadOnly(0x14, 4);
    });
    ASSERT_TRUE(run.result.returned) << run.result.failure;
    EXPECT_EQ(run.result.status, EFI_SUCCESS) << sim::StatusName(run.result.status);
    EXPECT_EQ(WritesTo(run.trace(), c.window + 0x204), (std::vector<std::uint64_t>{7, 0}));
    EXPECT_TRUE(run.platform->UnclaimedAccesses().empty())
        << sim::Describe(run.platform->UnclaimedAccesses().front());
  }
}

// A function decodes its window only with memory decoding on (Command bit 1)
// and in D0. A window it does not decode is no window of its own, whatever
// BAR0 holds: nothing is stored through it.
TEST_P(WalkTest, AWindowThatItsFunctionDoesNotDecodeIsRefused) {
  const Outcome run = Run([](sim::Platform &platform) {
    sim::Controller(platform, 1)->MakeReadOnly(0x04, 2);  // memory decoding stays off
    sim::Controller(platform, 1)->SetRaw(0x04, 2, 0x0004);
  });
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, EFI_UNSUPPORTED) << sim::StatusName(run.result.status);
  EXPECT_EQ(run.result.FlagAfter(), 0);
  EXPECT_FALSE(TouchesWindow(run.trace(), kWindow));
  EXPECT_TRUE(run.platform->UnclaimedAccesses().empty())
      << sim::Describe(run.platform->UnclaimedAccesses().front());
  const auto accesses = DeviceAccesses(run.trace());
  ASSERT_GE(accesses.size(), 16u + 6u);
  const auto c = [](std::uint16_t reg) { return Ecam(kController1, reg); };
  EXPECT_TRUE(StepsAre({accesses.begin() + 18, accesses.begin() + 22},
                       {R16(c(0x00)), R32(c(0x10), kWindow | 4), R32(c(0x14), 0),
                        R16(c(0x04), 0x0004)}));
}

// CPUID leaf 0x80000008 names the processor's physical-address width only on
// a processor whose extended leaves reach it (leaf 0x80000000); a hypervisor
// may cap them, and a leaf past the maximum answers something else. Without
// it the width is the architectural minimum of 36 bits. Either way the
// processor is asked once.
TEST_P(WalkTest, TheAddressWidthIsAskedOnlyOfAProcessorThatHasTheLeaf) {
  const struct {
    const char *name;
    std::uint32_t maxExtendedLeaf;
    std::uint32_t unansweredLeafEax;
    std::uint32_t bar0High;  // BAR0 a 64-bit BAR at 0xFE600000 plus this << 32
    EFI_STATUS status;
    std::vector<std::uint64_t> leaves;
  } cases[] = {
      {"the leaf, 39 bits", 0x80000008, 0, 0x7F, EFI_SUCCESS, {0x80000000, 0x80000008}},
      {"no leaf, which would answer 0", 0x80000004, 0, 0, EFI_SUCCESS, {0x80000000}},
      {"no leaf; 36 bits reach below 2^36", 0x80000004, 0, 0xF, EFI_SUCCESS, {0x80000000}},
      {"no leaf; 36 bits do not reach 2^36", 0x80000004, 0, 0x10, EFI_UNSUPPORTED, {0x80000000}},
      {"no leaf, which would answer 63 bits, past 39", 0x80000001, 0x3F, 0x80, EFI_UNSUPPORTED,
       {0x80000000}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Run([&](sim::Platform &platform) {
      platform.maxExtendedLeaf = c.maxExtendedLeaf;
      platform.unansweredLeafEax = c.unansweredLeafEax;
      sim::Controller(platform, 1)->SetRaw(0x14, 4, c.bar0High);
      sim::Controller(platform, 1)->MakeReadOnly(0x14, 4);
    });
    ASSERT_TRUE(run.result.returned) << run.result.failure;
    EXPECT_EQ(run.result.status, c.status) << sim::StatusName(run.result.status);
    std::vector<std::uint64_t> leaves;
    for (const sim::Access &a : run.trace().Entries()) {
      if (a.op == sim::Op::Cpuid) leaves.push_back(a.address);
    }
    EXPECT_EQ(leaves, c.leaves);
    if (c.status != EFI_SUCCESS) {
      EXPECT_FALSE(TouchesWindow(run.trace(), std::uint64_t{c.bar0High} << 32 | kWindow));
    }
  }
}

// The table lies in writable data, and integrators patch binaries. An index
// above 7 is refused before any access and the walk goes on; a table that
// has lost its terminator is walked to its last slot and no further.
TEST_P(WalkTest, APatchedTableIsWalkedWithinItsSlotsAndABadIndexIsRefusedUntouched) {
  // Every slot of the table a failing entry: no terminator anywhere.
  std::vector<sim::PatchedEntry> everySlotFails;
  for (std::size_t slot = 0; slot < ProbeTableSlots; ++slot) {
    everySlotFails.push_back({slot, 1, static_cast<std::uint8_t>(0x11 + slot)});
  }
  const struct {
    const char *name;
    std::vector<sim::PatchedEntry> patch;
    std::vector<std::uint64_t> vendorIdReads;  // one per entry that reached the hardware
    EFI_STATUS status;
    std::size_t flagClears;
  } cases[] = {
      {"index 8, then a good entry in the terminator's slot",
       {{0, 8, 0x10}, {1, 1, 0x10}}, {Ecam(kController1, 0)}, EFI_SUCCESS, 1},
      {"index 0xFE, then the terminator", {{0, 0xFE, 0x10}}, {}, EFI_UNSUPPORTED, 1},
      {"every slot an entry that fails, no terminator", everySlotFails,
       std::vector<std::uint64_t>(ProbeTableSlots, Ecam(kController1, 0)), EFI_DEVICE_ERROR,
       ProbeTableSlots},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Run([&](sim::Platform &platform) { sim::PatchProbeTable(platform, c.patch); });
    ASSERT_TRUE(run.result.returned) << run.result.failure;
    EXPECT_EQ(run.result.status, c.status);
    std::vector<std::uint64_t> vendorIdReads;
    for (const sim::Access &a : DeviceAccesses(run.trace())) {
      if (a.op == sim::Op::Read && a.width == 2 && a.address == Ecam(kController1, 0)) {
        vendorIdReads.push_back(a.address);
      }
    }
    EXPECT_EQ(vendorIdReads, c.vendorIdReads);
    EXPECT_EQ(run.result.FlagAfter(), 0);
    if (run.result.memoryWritesObserved) EXPECT_EQ(FlagStores(run.result), c.flagClears);
    EXPECT_TRUE(EndsWithRestore(run.trace()));
  }
}

TEST_P(WalkTest, TheMirrorIsChosenByTheHubsSeries) {
  const struct {
    std::uint16_t hubDeviceId;
    std::uint16_t controllerDeviceId;  // what controller 1 carries, shown in its mirror
    bool throughMirror;
  } cases[] = {
      {0x5180, 0x51E9, true},  {0x519F, 0x51E9, true},  {0x51A0, 0x51E9, false},
      {0x517F, 0x51E9, false}, {0x7A00, 0x43E9, true},  {0x7A1F, 0x43E9, true},
      {0x7A80, 0x43E9, true},  {0x7A9F, 0x43E9, true},  {0x7A20, 0x43E9, false},
      {0x7A60, 0x43E9, false}, {0x7AA0, 0x43E9, false}, {0xFFFF, 0xA0E9, true},
      {0x7A20, 0xA0E9, true},  {0x5180, 0x43E9, false},
  };
  for (const auto &c : cases) {
    const Outcome run = Run([&](sim::Platform &platform) {
      platform.pci.Find(31, 0)->SetRaw(0x02, 2, c.hubDeviceId);
      sim::Controller(platform, 1)->SetRaw(0x02, 2, c.controllerDeviceId);
      sim::Mirrors(platform).views[1] = sim::MirrorView::Shows;
    });
    ASSERT_TRUE(run.result.returned) << run.result.failure;
    EXPECT_EQ(run.result.status, EFI_SUCCESS);
    const auto accesses = DeviceAccesses(run.trace());
    ASSERT_GT(accesses.size(), 18u);
    const std::uint64_t vendorId = c.throughMirror ? 0xFE023000 : Ecam(kController1, 0x00);
    EXPECT_TRUE(StepsAre({accesses[18]}, {R16(vendorId)}))
        << std::hex << "hub 0x" << c.hubDeviceId << ", controller 0x" << c.controllerDeviceId;
  }
}

TEST_P(WalkTest, AWarningFromLocateProtocolGivesWayToTheWalksSuccess) {
  const Outcome run = Run([](sim::Platform &platform) { platform.firmware.locateStatus = 4; });
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, EFI_SUCCESS);
}

TEST_P(WalkTest, AnInterfaceWithoutASettingsBlockIsNeverWrittenThrough) {
  const Outcome run = Run([](sim::Platform &platform) {
    sim::RemoveHidDevice(platform);
    platform.firmware.settingsBlockNull = true;
  });
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, EFI_DEVICE_ERROR);
  EXPECT_EQ(run.result.settingsAfter, run.result.settingsBefore);
  EXPECT_TRUE(run.platform->UnclaimedAccesses().empty());
}

HIDPROBE_SCENARIOS_ON_ALL_TARGETS(WalkTest);

}  // namespace
