// SPDX-License-Identifier: BSD-2-Clause-Patent
// Hub classification and the choice between a controller's mirror and ECAM.
#include <gtest/gtest.h>

#include "pci/ControllerResolution.h"
#include "runner/HostModuleState.h"
#include "sim/HostSeam.h"
#include "sim/Presets.h"
#include "support/TraceExpect.h"

using namespace testsupport;

namespace {

// Traced reads of the hub's device ID carry this address, so the step lists below can tell them
// apart from reads of a controller's mirror.
constexpr std::uint64_t kHubDeviceId = 0xC00F8002;  // bus 0, device 31, function 0, register 2

class ControllerResolutionTest : public ::testing::Test {
 protected:
  // Resetting the module state first drops any hub series cached by an earlier test, so each test
  // classifies the hub afresh.
  ControllerResolutionTest() {
    runner::ResetHostModuleState();
    sim::BuildDefaultBoard(platform);
  }

  // Writes the 16-bit device ID at offset 0x02 of the function at device 31, function 0, which is
  // where DetectHubSeries reads it.
  void SetHubDeviceId(std::uint16_t id) { platform.pci.Find(31, 0)->SetRaw(0x02, 2, id); }

  sim::Platform platform;
  // Declared after platform because members are built in declaration order and the binding takes
  // the platform it serves.
  sim::HostSeamBinding binding{platform};
};

// The table pins each family's edges: 0x5180–0x519F gives 5, 0x7A00–0x7A1F and 0x7A80–0x7A9F give
// 4, and the IDs just outside each range give 0xFF.
TEST_F(ControllerResolutionTest, ClassifiesTheHubByItsDeviceIdFamily) {
  const struct {
    std::uint16_t deviceId;
    UINT8 series;
  } cases[] = {
      {0x5180, 5}, {0x519F, 5}, {0x7A00, 4}, {0x7A1F, 4}, {0x7A80, 4}, {0x7A9F, 4},
      {0x517F, 0xFF}, {0x51A0, 0xFF}, {0x7A20, 0xFF}, {0x7A60, 0xFF}, {0x7AA0, 0xFF},
      {0x79FF, 0xFF}, {0xFFFF, 0xFF}, {0x0000, 0xFF},
  };
  for (const auto &c : cases) {
    // Each case needs its own reset, or the series cached by a recognised ID would answer every
    // later case.
    runner::ResetHostModuleState();
    SetHubDeviceId(c.deviceId);
    EXPECT_EQ(DetectHubSeries(), c.series) << std::hex << "Device ID 0x" << c.deviceId;
  }
}

TEST_F(ControllerResolutionTest, ARecognisedHubIsReadOnceAndAnUnknownOneOnEveryCall) {
  for (const std::uint16_t id : {std::uint16_t{0x5181}, std::uint16_t{0x7A84}}) {
    runner::ResetHostModuleState();
    platform.trace().Clear();
    SetHubDeviceId(id);
    const UINT8 first = DetectHubSeries();
    SetHubDeviceId(0x3482);  // no longer read: the series is cached
    EXPECT_EQ(DetectHubSeries(), first);
    EXPECT_EQ(DetectHubSeries(), first);
    EXPECT_TRUE(StepsAre(DeviceAccesses(platform.trace()), {R16(kHubDeviceId, id)}));
  }

  // An unknown hub is the other branch: 0xFF is not cached, so each call reads the device ID
  // again.
  runner::ResetHostModuleState();
  platform.trace().Clear();
  SetHubDeviceId(0x3482);
  EXPECT_EQ(DetectHubSeries(), 0xFF);
  // ExpectedDeviceId classifies the hub itself, which makes the second 0x3482 read in the trace;
  // with the hub unknown it still gives 0xA0E9 for index 1.
  EXPECT_EQ(ExpectedDeviceId(1), 0xA0E9);
  SetHubDeviceId(0x5185);  // recognised at the next call
  EXPECT_EQ(DetectHubSeries(), 5);
  EXPECT_EQ(DetectHubSeries(), 5);
  // Three reads in all: the first detection, ExpectedDeviceId, and the detection that recognises
  // 0x5185. The last call reads nothing.
  EXPECT_TRUE(StepsAre(DeviceAccesses(platform.trace()),
                       {R16(kHubDeviceId, 0x3482), R16(kHubDeviceId, 0x3482), R16(kHubDeviceId, 0x5185)}));
}

TEST_F(ControllerResolutionTest, ExpectsTheDeviceIdsOfTheHubsSeries) {
  const struct {
    const sim::HubModel *hub;
    UINT8 index;
    UINT16 expected;
  } cases[] = {
      {&sim::kSeries5Hub, 0, 0x51E8}, {&sim::kSeries5Hub, 7, 0x51D9},
      {&sim::kSeries4Hub, 4, 0x43AD}, {&sim::kSeries4Hub, 5, 0x43AE},
      {&sim::kUnknownHub, 1, 0xA0E9}, {&sim::kUnknownHub, 6, 0xA0D8},
  };
  for (const auto &c : cases) {
    runner::ResetHostModuleState();
    SetHubDeviceId(c.hub->hubDeviceId);
    EXPECT_EQ(ExpectedDeviceId(c.index), c.expected) << int(c.index);
  }
}

// The mirror wins only when its device ID matches the ID expected for the hub's series and that
// index. A mirror reading all ones, garbage, or a valid ID of another series (0x43E9 on a series 5
// hub) falls back to the ECAM address.
TEST_F(ControllerResolutionTest, ChoosesTheMirrorOnlyWhenItShowsTheExpectedDeviceId) {
  const struct {
    const char *name;
    const sim::HubModel *hub;
    UINT8 index;
    sim::MirrorView view;
    std::uint16_t controllerId;  // what the controller carries
    ConfigAddress expected;
  } cases[] = {
      {"series 5, mirror shows 0x51E9", &sim::kSeries5Hub, 1, sim::MirrorView::Shows, 0x51E9, 0xFE023000},
      {"series 5, mirror reads all ones", &sim::kSeries5Hub, 1, sim::MirrorView::Hidden, 0x51E9, 0xC00A9000},
      {"series 5, mirror shows garbage", &sim::kSeries5Hub, 1, sim::MirrorView::Garbage, 0x51E9, 0xC00A9000},
      {"series 5, mirror shows another series' ID", &sim::kSeries5Hub, 1, sim::MirrorView::Shows, 0x43E9, 0xC00A9000},
      {"series 4, index 4 without a mirror", &sim::kSeries4Hub, 4, sim::MirrorView::Hidden, 0x43AD, 0xC00C8000},
      {"series 4, index 4 with its mirror", &sim::kSeries4Hub, 4, sim::MirrorView::Shows, 0x43AD, 0xFE029000},
      {"unknown hub, index 7 with its mirror", &sim::kUnknownHub, 7, sim::MirrorView::Shows, 0xA0D9, 0xFE02F000},
  };
  for (const auto &c : cases) {
    runner::ResetHostModuleState();
    sim::SetHub(platform, *c.hub);
    sim::Controller(platform, c.index)->SetRaw(0x02, 2, c.controllerId);
    // Clearing every view first keeps the previous case's mirror from showing at another index.
    sim::Mirrors(platform).views = {};
    sim::Mirrors(platform).views[c.index] = c.view;
    EXPECT_EQ(ResolveControllerConfig(c.index), c.expected) << c.name;
  }
}

// Every index, through its own mirror when the mirror shows the controller
// and through its own ECAM address when it does not.
TEST_F(ControllerResolutionTest, ResolvesEachOfTheEightControllersToItsOwnMirrorOrEcamAddress) {
  const struct {
    UINT8 index;
    ConfigAddress mirror, ecam;
  } cases[] = {
      {0, 0xFE021000, 0xC00A8000}, {1, 0xFE023000, 0xC00A9000}, {2, 0xFE025000, 0xC00AA000},
      {3, 0xFE027000, 0xC00AB000}, {4, 0xFE029000, 0xC00C8000}, {5, 0xFE02B000, 0xC00C9000},
      {6, 0xFE02D000, 0xC0080000}, {7, 0xFE02F000, 0xC0081000},
  };
  for (const auto &c : cases) {
    for (const bool shows : {true, false}) {
      runner::ResetHostModuleState();
      platform.trace().Clear();
      sim::Mirrors(platform).views = {};
      sim::Mirrors(platform).views[c.index] =
          shows ? sim::MirrorView::Shows : sim::MirrorView::Hidden;
      EXPECT_EQ(ResolveControllerConfig(c.index), shows ? c.mirror : c.ecam)
          << "index " << int(c.index) << (shows ? ", mirror shows it" : ", mirror hidden");
      const auto accesses = DeviceAccesses(platform.trace());
      ASSERT_FALSE(accesses.empty());
      // The mirror's device ID, at mirror + 2, is always the first device access, whether the
      // mirror shows the controller or is hidden.
      EXPECT_TRUE(StepsAre({accesses.front()}, {R16(c.mirror + 2)})) << "index " << int(c.index);
    }
  }
}

TEST_F(ControllerResolutionTest, ReadsTheMirrorBeforeTheHubAndCachesNoResolution) {
  // Only index 1's mirror shows; the fixture's fresh state means the hub is not yet classified, so
  // the first resolution must read it.
  sim::Mirrors(platform).views[1] = sim::MirrorView::Shows;
  EXPECT_EQ(ResolveControllerConfig(1), 0xFE023000u);
  EXPECT_EQ(ResolveControllerConfig(1), 0xFE023000u);
  EXPECT_TRUE(StepsAre(DeviceAccesses(platform.trace()), {
      R16(0xFE023002, 0x51E9), R16(kHubDeviceId, 0x5181),  // first call classifies the hub
      R16(0xFE023002, 0x51E9),                               // the second reads the mirror again
  }));
}

}  // namespace
