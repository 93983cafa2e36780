// SPDX-License-Identifier: BSD-2-Clause-Patent
// The driver's part of a server log where the firmware enumerated the bus
// before the launcher started the driver: between the launcher's marks, and
// what the firmware's configuration writes before it left in the functions,
// which the image runner's case takes on before it runs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "board/BoardCase.h"
#include "board/DriverSpan.h"
#include "board/LauncherMarks.h"
#include "sim/Presets.h"

namespace board {
namespace {

constexpr sim::Op R = sim::Op::Read, W = sim::Op::Write;
constexpr FunctionPlace kController1{0x15, 1}, kController4{0x19, 0};
// Stock q35's ECAM.
sim::PlatformValues Q35() {
  sim::PlatformValues values;
  values.ecamBase = 0xB0000000;
  values.pmTimerPort = 0x608;
  return values;
}

std::string Line(sim::Op op, std::uint8_t width, FunctionPlace place, std::uint16_t offset, std::uint64_t value) {
  return sim::Describe({op, width, EcamAddress(place, offset, Q35()), value, 1}) + "\n";
}

// OVMF enumerates and maps both functions; the launcher reads where the
// driver will, marks both, starts the driver (two accesses here), marks the
// end; the firmware goes on after it.
const std::string kStockLog =
    Line(W, 4, kController1, 0x10, 0xFFFFFFFF) +  // QEMU's sizing, before the reset: not the guest's
    "# 00:15.1 device reset: the case's function anew @ 2.000us\n"
    "# 00:19.0 device reset: the case's function anew @ 2.000us\n" +
    Line(R, 4, kController1, 0x00, 0x51E91E5A) +  // line 4: the enumeration begins
    Line(W, 4, kController1, 0x10, 0xC0000004) + Line(W, 4, kController4, 0x10, 0xC0001004) +
    Line(W, 2, kController1, 0x04, 0x0007) + Line(W, 2, kController4, 0x04, 0x0007) +
    Line(R, 2, kController1, 0x00, 0x1E5A) +  // the launcher's own read
    Line(R, 1, kController1, kDriverStartMark, 0) + Line(R, 1, kController4, kDriverStartMark, 0) +
    Line(R, 1, kController1, 0x84, 0x08) +  // line 12: the driver's first
    Line(W, 4, kController1, 0x10, 0xFE600000) + Line(R, 1, kController1, kDriverEndMark, 0) +  // line 14
    Line(R, 1, kController4, kDriverEndMark, 0) + Line(W, 2, kController1, 0x04, 0x0000);

TEST(DriverSpanTest, LiesBetweenTheLaunchersMarksAfterTheFirmwaresEnumeration) {
  std::istringstream in(kStockLog);
  const DriverSpan span = ReadDriverSpan(in, kController1, Q35());
  EXPECT_TRUE(span.marked);
  EXPECT_EQ(span.before, 8u) << "the firmware's and the launcher's accesses, the start marks included";
  EXPECT_EQ(span.firstLine, 12u);
  EXPECT_EQ(span.endLine, 14u);
  ASSERT_EQ(span.accesses.size(), 2u);
  EXPECT_EQ(span.accesses[1].value, 0xFE600000u);
  EXPECT_EQ(span.writesBefore.size(), 4u) << "the guest's configuration writes alone, after the reset";
}

// The case's functions as the firmware left them when the driver began, as
// the server's took the same writes.
TEST(DriverSpanTest, ReplayLeavesTheCasesFunctionsAsTheFirmwareLeftThem) {
  std::istringstream in(kStockLog);
  const DriverSpan span = ReadDriverSpan(in, kController1, Q35());
  BoardCase boardCase{"other-controllers", ""};
  boardCase.values = Q35();
  const auto platform = BuildCase(boardCase);
  Replay(span.writesBefore, *platform);
  const sim::PciFunction *controller1 = platform->pci.Find(kController1.device, kController1.function);
  const sim::PciFunction *controller4 = platform->pci.Find(kController4.device, kController4.function);
  ASSERT_NE(controller1, nullptr);
  ASSERT_NE(controller4, nullptr);
  EXPECT_EQ(controller1->ReadConfig(0x10, 4), 0xC0000004u);
  EXPECT_EQ(controller1->Command(), 0x0007u);
  EXPECT_EQ(controller4->Bar0(), 0xC0001000u);
  EXPECT_TRUE(controller4->DecodesMemory());
}

}  // namespace
}  // namespace board
