// SPDX-License-Identifier: BSD-2-Clause-Patent
// Configuration-space addressing, access widths and power-state values.
#include <gtest/gtest.h>

#include "pci/I2cControllers.h"
#include "pci/PciConfig.h"
#include "sim/HostSeam.h"
#include "sim/Platform.h"
#include "runner/HostPlatformValues.h"
#include "support/TraceExpect.h"

using namespace testsupport;

namespace {

// The binding ties the driver's host-built configuration accessors to `platform`. It is declared
// after `platform` because members initialise in declaration order and the binding needs the board
// to exist.
class PciConfigTest : public ::testing::Test {
 protected:
  sim::Platform platform;
  sim::HostSeamBinding binding{platform};

  // Keeps only the device accesses from the trace, so the steps compared are the configuration
  // reads and writes alone.
  std::vector<sim::Access> Accesses() const { return DeviceAccesses(platform.trace()); }
};

// `memory` is the absolute address the read is expected to reach once the register is added to the
// function's address.
struct ReadCase {
  const char *name;
  unsigned width;
  ConfigAddress address;
  UINT16 reg;
  std::uint64_t memory;
};

TEST_F(PciConfigTest, ReadsReachTheFunctionsAddressPlusTheRegister) {
  // EcamAddress(21, 1) is 0xC00A9000, and register 0x84 gives 0xC00A9084. A mirror address such as
  // 0xFE023000 is used as given, with no ECAM base added, so register 0x10 reaches 0xFE023010.
  const ReadCase cases[] = {
      {"byte through ECAM", 1, EcamAddress(21, 1), 0x84, 0xC00A9084},
      {"word through ECAM", 2, EcamAddress(31, 0), 0x02, 0xC00F8002},
      {"dword at a mirror, no ECAM base added", 4, 0xFE023000, 0x10, 0xFE023010},
      {"the last register of a function", 4, EcamAddress(21, 1), 0xFFC, 0xC00A9FFC},
  };
  for (const ReadCase &c : cases) {
    platform.trace().Clear();
    // The value read is discarded; only the one access left in the trace is checked.
    switch (c.width) {
      case 1: ConfigRead8(c.address, c.reg); break;
      case 2: ConfigRead16(c.address, c.reg); break;
      case 4: ConfigRead32(c.address, c.reg); break;
    }
    // Expects one read of the case's width at the case's address.
    const Step expected{sim::Op::Read, c.width, c.memory, {}};
    EXPECT_TRUE(StepsAre(Accesses(), {expected})) << c.name;
  }
}

// Function 21.1 sits at ECAM offset 0xA9000; each write must show up as exactly one access of its
// own width, never split or widened.
TEST_F(PciConfigTest, EachAccessorMakesOneAccessOfItsWidth) {
  const ConfigAddress f = EcamAddress(21, 1);
  ConfigWrite8(f, 0x84, 0x5A);
  ConfigWrite16(f, 0x04, 0x1234);
  ConfigWrite32(f, 0x10, 0xDEADB000);
  EXPECT_TRUE(StepsAre(Accesses(), {W8(Ecam(0xA9000, 0x84), 0x5A), W16(Ecam(0xA9000, 0x04), 0x1234),
                                    W32(Ecam(0xA9000, 0x10), 0xDEADB000)}));
}

TEST_F(PciConfigTest, ReadModifyWriteIsOneReadThenOneWriteOfTheSameWidth) {
  sim::PciFunction &function = platform.pci.Add(21, 1, {.vendorId = 0x1E5A, .deviceId = 0x51E9});
  // Writable registers make each write stick, so every read-modify-write below reads what the one
  // before it wrote.
  function.MakeAllWritable();
  function.SetRaw(0x04, 2, 0x0406);
  function.SetRaw(0x40, 4, 0x00F0000F);
  const ConfigAddress f = EcamAddress(21, 1);

  // 0x0406 & 0xFFFD = 0x0404, then | 0x0001 = 0x0405. For the dword, 0x00F0000F & 0x0000FFFF =
  // 0x0000000F, then | 0x10000000 = 0x1000000F.
  ConfigAnd16(f, 0x04, 0xFFFD);
  ConfigOr16(f, 0x04, 0x0001);
  ConfigAnd32(f, 0x40, 0x0000FFFF);
  ConfigOr32(f, 0x40, 0x10000000);

  EXPECT_TRUE(StepsAre(Accesses(), {
      R16(Ecam(0xA9000, 0x04), 0x0406), W16(Ecam(0xA9000, 0x04), 0x0404),
      R16(Ecam(0xA9000, 0x04), 0x0404), W16(Ecam(0xA9000, 0x04), 0x0405),
      R32(Ecam(0xA9000, 0x40), 0x00F0000F), W32(Ecam(0xA9000, 0x40), 0x0000000F),
      R32(Ecam(0xA9000, 0x40), 0x0000000F), W32(Ecam(0xA9000, 0x40), 0x1000000F),
  }));
}

// The power state is PMCSR bits 1:0, with D3hot as 3 and D0 as 0. For example, 0x08 becomes 0x0B
// and 0x4103 becomes 0x4100. All ones loses only those two bits, and zero gains both.
TEST_F(PciConfigTest, PowerStateOperationsChangeOnlyBitsOneAndZero) {
  struct Case {
    std::uint32_t found;
    bool toD3Hot;
    std::uint32_t written;
  };
  const Case cases[] = {
      {0x00000008, true, 0x0000000B},
      {0x00004103, false, 0x00004100},
      {0xFFFFFFFF, false, 0xFFFFFFFC},
      {0x00000000, true, 0x00000003},
  };
  sim::PciFunction &function = platform.pci.Add(21, 1, {.vendorId = 0x1E5A, .deviceId = 0x51E9});
  function.MakeAllWritable();
  const ConfigAddress f = EcamAddress(21, 1);
  for (const Case &c : cases) {
    function.SetRaw(0x84, 4, c.found);
    platform.trace().Clear();
    // Each operation must be a dword read followed by a dword write of the same register.
    c.toD3Hot ? EnterD3Hot(f) : EnterD0(f);
    EXPECT_TRUE(StepsAre(Accesses(), {R32(Ecam(0xA9000, 0x84), c.found), W32(Ecam(0xA9000, 0x84), c.written)}))
        << std::hex << "found 0x" << c.found;
  }
}

// The address is the base plus device << 15 plus function << 12: 21 << 15 = 0xA8000, plus 1 << 12
// gives 0xA9000. With 0xFF, 0xFF the device keeps five bits (31, so 0xF8000) and the function
// three (7, so 0x7000), which makes 0xFF000.
TEST(EcamAddressTest, PlacesDeviceAndFunctionOnBusZero) {
  EXPECT_EQ(EcamAddress(21, 1), 0xC00A9000u);
  EXPECT_EQ(EcamAddress(25, 0), 0xC00C8000u);
  EXPECT_EQ(EcamAddress(16, 1), 0xC0081000u);
  EXPECT_EQ(EcamAddress(31, 0), 0xC00F8000u);
  // Out-of-range fields are masked, never spilled into the bus number.
  EXPECT_EQ(EcamAddress(0xFF, 0xFF), 0xC00FF000u);
}

// The ECAM base is read from the image's data as the platform patched it,
// never folded into the code.
TEST(EcamAddressTest, FollowsThePlatformsEcamBase) {
  // The global values are put back before any expectation runs, so later tests see the built ECAM
  // base whether or not this one passes.
  sim::PlatformValues q35;
  q35.ecamBase = 0xB0000000;
  runner::SetHostPlatformValues(q35);
  const ConfigAddress moved = EcamAddress(21, 1);
  runner::SetHostPlatformValues(runner::HostBuiltPlatformValues());
  EXPECT_EQ(moved, 0xB00A9000u);
  EXPECT_EQ(EcamAddress(21, 1), 0xC00A9000u);
}

// Indices 0–3 map to device 21, 4–5 to device 25 and 6–7 to device 16, with functions counted up
// from 0 within each device. Any index of 8 or more gives 0xFF for both the device and the
// function.
TEST(I2cControllerNumberingTest, MapsEachIndexToItsPlaceOnBusZero) {
  const struct {
    UINT8 index, device, function;
    ConfigAddress ecam;
  } table[] = {
      {0, 21, 0, 0xC00A8000}, {1, 21, 1, 0xC00A9000}, {2, 21, 2, 0xC00AA000}, {3, 21, 3, 0xC00AB000},
      {4, 25, 0, 0xC00C8000}, {5, 25, 1, 0xC00C9000}, {6, 16, 0, 0xC0080000}, {7, 16, 1, 0xC0081000},
  };
  for (const auto &row : table) {
    EXPECT_EQ(I2cControllerDevice(row.index), row.device) << int(row.index);
    EXPECT_EQ(I2cControllerFunction(row.index), row.function) << int(row.index);
    EXPECT_EQ(EcamAddress(I2cControllerDevice(row.index), I2cControllerFunction(row.index)), row.ecam);
  }
  for (UINT8 index : {UINT8(8), UINT8(0x7F), UINT8(0xFF)}) {
    EXPECT_EQ(I2cControllerDevice(index), 0xFF) << int(index);
    EXPECT_EQ(I2cControllerFunction(index), 0xFF) << int(index);
  }
}

// The checker, the report and the board server place and classify addresses
// with the platform's helpers, not with the driver's code: they must agree
// with the driver wherever it may store, and with the board's decoding at the
// edges.
TEST(PlatformAddressMapTest, FunctionEcamBaseIsTheDriversAddressForEveryController) {
  // Default values must put every controller's ECAM base where the driver's own EcamAddress does.
  const sim::PlatformValues values;
  for (UINT8 index = 0; index < 8; ++index) {
    EXPECT_EQ(sim::FunctionEcamBase(values, I2cControllerDevice(index), I2cControllerFunction(index)),
              EcamAddress(I2cControllerDevice(index), I2cControllerFunction(index)))
        << int(index);
  }
}

// Both ranges are half-open: the base is inside, the base plus the size is outside, and so is the
// byte just below the base.
TEST(PlatformAddressMapTest, EcamAndMirrorAreaEndWhereTheBoardStopsDecodingThem) {
  sim::PlatformValues values;
  EXPECT_TRUE(sim::InEcam(values, values.ecamBase));
  EXPECT_TRUE(sim::InEcam(values, values.ecamBase + values.ecamSize - 1));
  EXPECT_FALSE(sim::InEcam(values, values.ecamBase + values.ecamSize));
  EXPECT_FALSE(sim::InEcam(values, values.ecamBase - 1));
  EXPECT_TRUE(sim::InMirrorArea(values, values.mirrorAreaBase));
  EXPECT_TRUE(sim::InMirrorArea(values, values.mirrorAreaBase + sim::kMirrorAreaSize - 1));
  EXPECT_FALSE(sim::InMirrorArea(values, values.mirrorAreaBase + sim::kMirrorAreaSize));
  EXPECT_FALSE(sim::InMirrorArea(values, values.mirrorAreaBase - 1));
  // A board decodes ECAM from its base up: one that would run past 2^64
  // takes nothing at the bottom of the address space.
  values.ecamBase = 0xFFFFFFFFF8000000;
  // The range is not wrapped around 2^64: the last address is inside, address 0 is not.
  EXPECT_TRUE(sim::InEcam(values, 0xFFFFFFFFFFFFFFFF));
  EXPECT_FALSE(sim::InEcam(values, 0));
  // A mirror base of 0 means no mirrors, not mirrors at 0.
  values.mirrorAreaBase = 0;
  // With a base of 0 neither the first nor the last address of what would be the mirror area
  // counts as a mirror.
  EXPECT_FALSE(sim::InMirrorArea(values, 0));
  EXPECT_FALSE(sim::InMirrorArea(values, sim::kMirrorAreaSize - 1));
}

}  // namespace
