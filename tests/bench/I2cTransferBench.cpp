// SPDX-License-Identifier: BSD-2-Clause-Patent
// The default probe transfer (two register bytes out, the 30-byte descriptor
// in) on the default board: its simulated time against the bus time that the
// programmed clock counts imply, and the driver's own share of it.
#include <cstdio>

#include "BenchArguments.h"
#include "i2c/I2cWriteRead.h"
#include "sim/HostSeam.h"
#include "sim/I2cBoard.h"
#include "sim/Presets.h"

// The predicate passed to HelpOrRefusal accepts no argument at any index, so the bench takes none,
// and a status it returns ends the run before any board is built.
int main(int argc, char **argv) {
  const char *const usage =
      "usage: i2c-transfer-bench\n"
      "  the default probe transfer alone on the default board: its simulated time against\n"
      "  the bus time the programmed clock counts imply, and the driver's own share\n";
  if (const auto status =
          HelpOrRefusal(argc, argv, usage, [](int, const char *) { return false; })) {
    return *status;
  }
  sim::Platform platform;
  sim::BuildDefaultBoard(platform);
  sim::I2cController &controller = *sim::ControllerModel(platform, sim::kHidDeviceController);
  // Writing 7 to RESETS takes the controller out of reset, as the board tests do before touching
  // its registers, so the transfer below reaches a running controller.
  controller.Write(sim::dw::RESETS, 4, 7);
  const std::uint64_t base = sim::ControllerBar0AtBoot(sim::kHidDeviceController);

  sim::HostSeamBinding binding(platform);
  const UINT8 reg[2] = {0x01, 0x00};
  UINT8 descriptor[30] = {};
  // Both clock readings sit directly around the driver call, so "call" times that call alone and
  // not the board setup.
  const sim::Picoseconds begin = platform.clock().Now();
  const EFI_STATUS status = I2cWriteRead(base, sim::kHidDeviceAddress, 2, reg, 30, descriptor);
  const sim::Picoseconds end = platform.clock().Now();
  // Sync brings the model up to date before its record is read, so the symbols cover all the bus
  // activity the call caused.
  controller.Sync();

  const auto &symbols = controller.record().Symbols();
  const double call = static_cast<double>(end - begin) / sim::kMicrosecond;
  // Bus time runs from the first symbol's start to the last symbol's end, and a transfer that put
  // nothing on the bus gives 0 rather than indexing an empty list.
  const double bus = symbols.empty() ? 0
                     : static_cast<double>(symbols.back().end - symbols.front().begin) /
                           sim::kMicrosecond;
  // Every byte is nine SCL periods of HCNT + LCNT controller clocks.
  const unsigned bits = 9 * (2 + 2 + 30);
  const double clockUs = 1e6 / static_cast<double>(controller.setup().clockHz);
  // With 306 bits and 0x6E + 0xCF = 317 clocks per bit, the implied time is 97002 controller
  // clocks, each lasting clockUs microseconds.
  const double implied = bits * (0x6E + 0xCF) * clockUs;

  std::printf("status              0x%llx, %zu accesses\n", static_cast<unsigned long long>(status),
              platform.trace().Entries().size());
  std::printf("bus                 %s\n", sim::DescribeBytes(symbols).c_str());
  std::printf("controller clock    %.1f MHz; SCL high %.3f us, low %.3f us (%.1f kHz)\n",
              static_cast<double>(controller.setup().clockHz) / 1e6,
              static_cast<double>(controller.SclHighTime()) / sim::kMicrosecond,
              static_cast<double>(controller.SclLowTime()) / sim::kMicrosecond,
              1e9 / static_cast<double>(controller.SclHighTime() + controller.SclLowTime()));
  std::printf("counts imply        %.3f us (%u bits x (HCNT + LCNT) clocks)\n", implied, bits);
  // A positive percentage means the simulated bus ran longer than the counts imply, so a bus time
  // 1.05 times the implied time prints +5.0 %.
  std::printf("bus, START to STOP  %.3f us (%+.1f %%)\n", bus, 100 * (bus / implied - 1));
  // The driver's share is the call time outside START to STOP, covering register setup and polling
  // before and after the bus runs.
  std::printf("transfer call       %.3f us (%+.1f %%), driver's share %.3f us\n", call,
              100 * (call / implied - 1), call - bus);
  // The exit code is 0 only when I2cWriteRead returned status 0.
  return status == 0 ? 0 : 1;
}
