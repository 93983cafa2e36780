// SPDX-License-Identifier: BSD-2-Clause-Patent
// The server's judgement of whether the guest put the configuration back:
// sequences of configuration accesses as the driver and a bus enumerator make
// them, against the simulator's function; and, where the firmware enumerates
// before the driver runs, as the launcher marks the driver's start and end.
#include <gtest/gtest.h>

#include <vector>

#include "board/BoardCase.h"
#include "board/ConfigurationWatch.h"
#include "board/LauncherMarks.h"
#include "sim/Pci.h"

namespace board {
namespace {

// The default board's platform values.
const sim::PlatformValues kBoard;

struct Step {
  sim::Op op;
  std::uint16_t offset;
  std::uint8_t width;
  std::uint64_t value = 0;
};

constexpr sim::Op R = sim::Op::Read, W = sim::Op::Write;

// The driver's preparation and restore of controller 1, as found with BAR0
// 0xFE702004 and Command 0x0006; `restoredCommand` is what its last write
// puts back.
std::vector<Step> DriverSteps(std::uint16_t restoredCommand) {
  return {{R, 0x84, 1},        {R, 0x04, 2},         {R, 0x10, 4},          {R, 0x14, 4},
          {R, 0x84, 4},        {W, 0x84, 4, 0x0B},   {R, 0x04, 2},          {W, 0x04, 2, 0x0004},
          {W, 0x10, 4, 0},     {W, 0x14, 4, 0},      {W, 0x10, 4, 0xFE600000}, {W, 0x14, 4, 0},
          {R, 0x84, 4},        {W, 0x84, 4, 0x08},   {R, 0x04, 2},          {W, 0x04, 2, 0x0006},
          {R, 0x00, 2},        {W, 0x10, 4, 0xFE702004}, {W, 0x14, 4, 0},   {W, 0x84, 1, 0x08},
          {W, 0x04, 2, restoredCommand}};
}

// OVMF's PCI bus driver as it begins: the ID dword, then decoding off.
const std::vector<Step> kEnumeration = {{R, 0x00, 4}, {R, 0x04, 4}, {W, 0x04, 2, 0x0000}, {W, 0x10, 4, 0xD0000000}};

// Stock firmware: its bus enumeration first, which leaves decoding on with
// I/O and bus mastering too (Command 0x0007); the launcher's marks around the
// driver; the firmware's own writes after the driver's end.
const std::vector<Step> kFirmwareFirst = {{R, 0x00, 4}, {W, 0x04, 2, 0x0000}, {W, 0x10, 4, 0xFE702004},
                                          {W, 0x04, 2, 0x0007}};
const std::vector<Step> kStartMark = {{R, kDriverStartMark, 1}};
const std::vector<Step> kEndMark = {{R, kDriverEndMark, 1}};
const std::vector<Step> kFirmwareAfter = {{W, 0x04, 2, 0x0000}};

std::string Watch(const std::vector<std::vector<Step>> &agents) {
  sim::PciFunctionSetup setup;
  setup.vendorId = 0x1E5A;
  setup.bar0Low = 0xFE702004;
  sim::PciFunction function(setup);
  ConfigurationWatch watch;
  sim::Picoseconds at = 0;
  for (const auto &steps : agents) {
    for (const Step &step : steps) {
      const std::uint64_t value = step.op == R ? function.ReadConfig(step.offset, step.width) : step.value;
      const sim::Access access{step.op, step.width, EcamAddress({0x15, 1}, step.offset, kBoard), value, at += 1000};
      watch.Before(function, access);
      if (step.op == W) function.WriteConfig(step.offset, step.width, step.value);
      watch.After(function, access);
    }
  }
  return watch.Verdict(function);
}

TEST(ConfigurationWatchTest, JudgesWhatTheGuestLeftWhenTheEnumerationOrTheLaunchersEndMarkCame) {
  const struct {
    const char *what;
    std::vector<std::vector<Step>> agents;
    const char *verdict;
  } cases[] = {
      {"the driver puts it back; OVMF enumerates", {DriverSteps(0x0006), kEnumeration},
       "put back as found: first changed by W32 0x00000000c00a9084 <- 0x0000000b @ 0.006us, last written by "
       "W16 0x00000000c00a9004 <- 0x0006 @ 0.021us; as found when R32 0x00000000c00a9000 -> 0x00001e5a @ 0.022us began the bus's enumeration"},
      {"the driver's last write is wrong", {DriverSteps(0x0002), kEnumeration},
       "NOT put back as found: first changed by W32 0x00000000c00a9084 <- 0x0000000b @ 0.006us, last written "
       "by W16 0x00000000c00a9004 <- 0x0002 @ 0.021us; when R32 "},
      {"no enumerator came", {DriverSteps(0x0006)}, "put back as found: "},
      {"no enumerator came, Command left wrong", {DriverSteps(0x0002)}, "NOT put back as found: "},
      {"only an enumerator", {kEnumeration}, "never changed by the guest before R32 0x00000000c00a9000"},
      {"nothing at all", {}, "never reached by the guest"},
      // Found as the firmware left it at the start mark, judged at the end
      // mark: the firmware's own changes on either side are not the driver's.
      {"marked: the driver puts back what the firmware left",
       {kFirmwareFirst, kStartMark, DriverSteps(0x0007), kEndMark, kFirmwareAfter},
       "put back as found: first changed by W32 0x00000000c00a9084 <- 0x0000000b @ 0.011us, last written by "
       "W16 0x00000000c00a9004 <- 0x0007 @ 0.026us; as found when R8  0x00000000c00a90ff -> 0x00 @ 0.027us marked "
       "the driver's end"},
      {"marked: the driver puts back Command as power-on left it, not as the firmware did",
       {kFirmwareFirst, kStartMark, DriverSteps(0x0006), kEndMark}, "NOT put back as found: "},
      {"marked: the driver changes nothing", {kFirmwareFirst, kStartMark, kEndMark, kFirmwareAfter},
       "never changed by the guest before R8  0x00000000c00a90ff"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string verdict = Watch(c.agents);
    EXPECT_EQ(verdict.rfind(c.verdict, 0), 0u) << verdict;
  }
  EXPECT_NE(Watch({DriverSteps(0x0002), kEnumeration}).find("differed at 0x004 (0x00100002, found 0x00100006)"),
            std::string::npos);
}

}  // namespace
}  // namespace board
