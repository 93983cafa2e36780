// SPDX-License-Identifier: BSD-2-Clause-Patent
// A walk over three entries: controller 1 at 0x10 (register 0x0001),
// controller 4 at 0x2C (register 0x0020), controller 6 at 0x15 (register
// 0x0001). Controllers 4 and 6 are not prepared: they are used as the
// platform firmware left them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "sim/I2cBoard.h"
#include "support/Scenario.h"
#include "support/TraceExpect.h"

using namespace testsupport;

namespace {

struct Device {
  unsigned controller;
  std::uint8_t address;
  std::uint16_t reg;
};
constexpr Device kEntries[3] = {{1, 0x10, 0x0001}, {4, 0x2C, 0x0020}, {6, 0x15, 0x0001}};

// The three devices, all answering; each scenario then breaks some of them.
void AttachDevices(sim::Platform &platform) {
  for (const Device &d : kEntries) {
    if (d.controller == sim::kHidDeviceController) continue;
    auto device = std::make_shared<sim::HidI2cDevice>();
    device->descriptorRegister = d.reg;
    sim::ControllerModel(platform, d.controller)->bus().Attach(d.address, device);
  }
}

sim::HidI2cDevice &DeviceOf(sim::Platform &platform, unsigned entry) {
  return *sim::HidDevice(platform, kEntries[entry].controller, kEntries[entry].address);
}

void BreakDescriptor(sim::Platform &platform, unsigned entry) {
  DeviceOf(platform, entry).descriptor[0] = 0x1F;
}

void Remove(sim::Platform &platform, unsigned entry) {
  sim::ControllerModel(platform, kEntries[entry].controller)->bus().Detach(kEntries[entry].address);
}

void HoldClock(sim::Platform &platform, unsigned entry) {
  platform.tscHz = 1'000'000'000'000;  // the deadline passes in 1.6 ms
  DeviceOf(platform, entry).stopAfterBytes = 4;
  DeviceOf(platform, entry).stopMode = sim::HidI2cDevice::StopMode::HoldClock;
}

bool Touches(const sim::Trace &trace, std::uint64_t base, std::uint64_t size) {
  return std::any_of(trace.Entries().begin(), trace.Entries().end(), [&](const sim::Access &a) {
    return (a.op == sim::Op::Read || a.op == sim::Op::Write) && a.address - base < size;
  });
}

class MultiEntryWalkTest : public ScenarioTest {};

TEST_P(MultiEntryWalkTest, TheFirstSuccessEndsTheWalkAndTheLaterEntryIsNeverTouched) {
  const Outcome run = Run([](sim::Platform &platform) {
    AttachDevices(platform);
    Remove(platform, 0);
  });
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, EFI_SUCCESS);
  EXPECT_EQ(run.result.FlagAfter(), 0) << "cleared by the first entry, never set again";
  // The second device got its own register, low byte first.
  EXPECT_EQ(DeviceOf(*run.platform, 1).Received(), (std::vector<std::uint8_t>{0x20, 0x00}));
  const sim::HidDescriptor sent = sim::DefaultHidDescriptor();
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), run.result.probeTableAfter[1].Descriptor));
  // Controller 6: not its mirror, not its configuration space, not its window.
  EXPECT_FALSE(Touches(run.trace(), sim::MirrorAddress(sim::PlatformValues{}.mirrorAreaBase, 6) - 0x1000, 0x2000));
  EXPECT_FALSE(Touches(run.trace(), sim::PlatformValues{}.ecamBase + 0x80000, 0x1000));
  EXPECT_FALSE(Touches(run.trace(), sim::ControllerBar0AtBoot(6), 0x1000));
  EXPECT_EQ(DeviceOf(*run.platform, 2).BytesTransferred(), 0u);
  if (run.result.memoryWritesObserved) EXPECT_EQ(FlagStores(run.result), 1u);
}

TEST_P(MultiEntryWalkTest, EveryFailingEntryClearsTheFlagAndTheLastStatusIsReturned) {
  const Outcome run = Run([](sim::Platform &platform) {
    AttachDevices(platform);
    BreakDescriptor(platform, 0);  // EFI_UNSUPPORTED
    Remove(platform, 1);           // EFI_DEVICE_ERROR
    HoldClock(platform, 2);        // EFI_TIMEOUT
  });
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, EFI_TIMEOUT);
  EXPECT_EQ(run.result.FlagAfter(), 0);
  EXPECT_TRUE(run.result.OtherSettingsBytesChanged().empty());
  if (run.result.memoryWritesObserved) EXPECT_EQ(FlagStores(run.result), 3u);
  // Each controller the walk reached went out of reset and back in.
  for (const Device &d : kEntries) {
    const std::uint64_t reset = (d.controller == 1 ? 0xFE600000 : sim::ControllerBar0AtBoot(d.controller)) + 0x204;
    std::vector<std::uint64_t> writes;
    for (const sim::Access &a : run.trace().Entries()) {
      if (a.op == sim::Op::Write && a.address == reset) writes.push_back(a.value);
    }
    EXPECT_EQ(writes, (std::vector<std::uint64_t>{7, 0})) << "controller " << d.controller;
  }
}

TEST_P(MultiEntryWalkTest, TheRegisterWindowComesFromBothBarHalvesWithoutTheLowTwelveBits) {
  constexpr std::uint64_t kHighWindow = 0x1FE800000;
  const Outcome run = Run([](sim::Platform &platform) {
    AttachDevices(platform);
    Remove(platform, 0);
    sim::PciFunction &controller = *sim::Controller(platform, 4);
    controller.SetRaw(0x10, 4, 0xFE800000 | 0x4);
    controller.SetRaw(0x14, 4, 0x1);
  });
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, EFI_SUCCESS);
  std::vector<std::uint64_t> resets;
  for (const sim::Access &a : run.trace().Entries()) {
    if (a.op == sim::Op::Write && a.address == kHighWindow + 0x204) resets.push_back(a.value);
  }
  EXPECT_EQ(resets, (std::vector<std::uint64_t>{7, 0}));
  EXPECT_TRUE(Touches(run.trace(), kHighWindow, 0x100));
}

// Controller 4 does not decode memory, and its BAR0 still holds what is now
// controller 6's window, where a device answers at controller 4's entry's
// address: that device is not on controller 4, and its bus is not touched
// for that entry.
TEST_P(MultiEntryWalkTest, AStaleBarOfAFunctionThatDecodesNoMemoryIsNotFollowed) {
  const Outcome run = Run([](sim::Platform &platform) {
    AttachDevices(platform);
    Remove(platform, 0);
    sim::PciFunction &controller4 = *sim::Controller(platform, 4);
    controller4.SetRaw(0x04, 2, 0x0004);  // bus master, memory decoding off
    controller4.SetRaw(0x10, 4, sim::ControllerBar0AtBoot(6) | 0x4);
    auto stranger = std::make_shared<sim::HidI2cDevice>();
    stranger->descriptorRegister = kEntries[1].reg;
    sim::ControllerModel(platform, 6)->bus().Attach(kEntries[1].address, stranger);
  });
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, EFI_SUCCESS) << "from the third entry";
  EXPECT_TRUE(sim::HidDevice(*run.platform, 6, kEntries[1].address)->Received().empty());
  EXPECT_EQ(DeviceOf(*run.platform, 2).Received(), (std::vector<std::uint8_t>{0x01, 0x00}));
  const ProbeEntry &second = run.result.probeTableAfter[1];
  EXPECT_TRUE(std::all_of(second.Descriptor, second.Descriptor + 30, [](std::uint8_t b) { return b == 0; }));
  if (run.result.memoryWritesObserved) EXPECT_EQ(FlagStores(run.result), 2u);
}

// The processor's address width does not change between entries: CPUID is
// asked once a run.
TEST_P(MultiEntryWalkTest, TheProcessorIsAskedItsAddressWidthOnce) {
  const Outcome run = Run([](sim::Platform &platform) {
    AttachDevices(platform);
    Remove(platform, 0);
    Remove(platform, 1);
    Remove(platform, 2);
  });
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.status, EFI_DEVICE_ERROR);
  std::vector<std::uint64_t> leaves;
  for (const sim::Access &a : run.trace().Entries()) {
    if (a.op == sim::Op::Cpuid) leaves.push_back(a.address);
  }
  EXPECT_EQ(leaves, (std::vector<std::uint64_t>{0x80000000, 0x80000008}));
}

TEST_P(MultiEntryWalkTest, ARecognisedHubIsReadOnceAndAnUnknownOneForEveryEntry) {
  const struct {
    const sim::HubModel *hub;
    std::size_t hubReads;
  } cases[] = {{&sim::kSeries5Hub, 1}, {&sim::kSeries4Hub, 1}, {&sim::kUnknownHub, 2}};
  for (const auto &c : cases) {
    const Outcome run = Run([&](sim::Platform &platform) {
      sim::SetHub(platform, *c.hub);
      AttachDevices(platform);
      Remove(platform, 0);
    });
    ASSERT_TRUE(run.result.returned) << run.result.failure;
    EXPECT_EQ(run.result.status, EFI_SUCCESS);
    const auto accesses = DeviceAccesses(run.trace());
    EXPECT_EQ(std::count_if(accesses.begin(), accesses.end(),
                            [](const sim::Access &a) { return a.address == 0xC00F8002; }),
              static_cast<long>(c.hubReads))
        << std::hex << c.hub->hubDeviceId;
  }
}

HIDPROBE_SCENARIOS_ON_ALL_TARGETS(MultiEntryWalkTest);

}  // namespace
