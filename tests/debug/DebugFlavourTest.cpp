// SPDX-License-Identifier: BSD-2-Clause-Patent
// The debug flavour on every preset and every fault of the matrix, on the
// emulated CPU: its host build makes the same accesses, the release image
// makes the same accesses at the same simulated times but for the report's
// (its port and its IC_TX_ABRT_SOURCE read), every invariant holds, and its
// report agrees with the run's ending and with the stores the image made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "debug/DebugRuns.h"
#include "runner/ImageTarget.h"
#include "sim/Firmware.h"
#include "sim/I2cController.h"
#include "sim/MirrorArea.h"
#include "sim/PmTimer.h"

using namespace debugtests;
using namespace testsupport;

namespace {

class DebugFlavourTest : public ::testing::TestWithParam<Board> {};

// What the trace shows, worked out apart from the report: the PM_TMR readings
// and the ticks between the first and the last, and the bytes taken from
// IC_DATA_CMD of any register window (not configuration space, where offset
// 0x10 is BAR0).
struct Facts {
  std::size_t timerReadings = 0;
  std::uint32_t timerTicks = 0;
  std::size_t bytesReceived = 0;
};

Facts FactsOf(const sim::Trace &trace) {
  Facts facts;
  std::uint32_t first = 0;
  for (const sim::Access &a : trace.Entries()) {
    if (a.op == sim::Op::PortRead && a.width == 4 && a.address == sim::PlatformValues{}.pmTimerPort) {
      if (facts.timerReadings++ == 0) first = static_cast<std::uint32_t>(a.value);
      facts.timerTicks = sim::PmTicksBetween(first, static_cast<std::uint32_t>(a.value));
    }
    const bool configuration =
        (a.address >= sim::PlatformValues{}.ecamBase && a.address - sim::PlatformValues{}.ecamBase < sim::PlatformValues{}.ecamSize) ||
        (a.address >= sim::PlatformValues{}.mirrorAreaBase &&
         a.address - sim::PlatformValues{}.mirrorAreaBase < sim::kMirrorAreaSize);
    if (a.op == sim::Op::Read && a.width == 4 && (a.address & 0xFFF) == sim::dw::IC_DATA_CMD &&
        !configuration) {
      ++facts.bytesReceived;
    }
  }
  return facts;
}

std::string Joined(const std::vector<std::string> &lines) {
  std::ostringstream text;
  for (const std::string &line : lines) text << "\n  " << line;
  return text.str();
}

std::size_t Count(const std::vector<std::string> &lines, const std::string &ending) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string &line) {
        return line.size() >= ending.size() &&
               line.compare(line.size() - ending.size(), ending.size(), ending) == 0;
      }));
}

TEST_P(DebugFlavourTest, MakesTheReleasesAccessesAndReportsTheRun) {
  const Board &board = GetParam();
  SCOPED_TRACE(board.description);
  // The debug run is kept; the other two are compared with it as they run,
  // so that a board of millions of accesses is not held three times.
  const Outcome debug = RunOnBoard(*runner::MakeImageTarget(DebugImagePath()), board.build);
  ASSERT_TRUE(debug.result.returned) << debug.result.failure;
  ASSERT_EQ(debug.trace().Dropped(), 0u) << "the comparisons need the debug run's whole trace";
  {
    StreamedTraceComparison trace(AccessesOf(debug.trace().Entries()), "image", "host build");
    const Outcome host = RunComparedOnBoard(*runner::MakeHostTarget(DebugImagePath()), board.build, trace);
    if (std::string parted = trace.Divergence(); !parted.empty()) ADD_FAILURE() << parted;
    for (const std::string &difference : ResultDifferences(host, debug, "image"))
      ADD_FAILURE() << difference;
  }
  for (const std::string &difference : DifferencesFromRelease(board.build, debug))
    ADD_FAILURE() << difference;

  const std::vector<std::string> lines = ReportLines(*debug.platform);
  ASSERT_GE(lines.size(), 3u);
  for (const std::string &line : lines) {
    EXPECT_EQ(line.rfind("HidProbeDxe: ", 0), 0u) << line;
  }
  EXPECT_EQ(lines.front(), "HidProbeDxe: DriverEntry: debug flavour");
  EXPECT_EQ(lines.back(), "HidProbeDxe: status " + sim::StatusName(debug.result.status))
      << Joined(lines);
  EXPECT_EQ(Count(lines, ": HidDeviceFlag cleared"), FlagStores(debug.result)) << Joined(lines);

  // The calibration window and the transfers as the trace shows them.
  const Facts facts = FactsOf(debug.trace());
  const auto calibration = std::find_if(lines.begin(), lines.end(), [](const std::string &line) {
    return line.rfind("HidProbeDxe: calibration window ", 0) == 0;
  });
  ASSERT_NE(calibration, lines.end()) << Joined(lines);
  if (facts.timerReadings == 0) {
    EXPECT_NE(calibration->find("skipped"), std::string::npos) << *calibration;
  } else {
    EXPECT_NE(calibration->find(": " + std::to_string(facts.timerTicks) + " PM timer ticks in " +
                                std::to_string(facts.timerReadings) + " readings"),
              std::string::npos)
        << *calibration;
  }
  std::size_t reported = 0;
  for (const std::string &line : lines) {
    unsigned bytes = 0;
    const std::size_t at = line.find(": transfer ");
    if (at != std::string::npos && line.find(" of 30 bytes received", at) != std::string::npos &&
        line.find("transfer aborted") == std::string::npos &&
        line.find("timed out") == std::string::npos &&
        std::sscanf(line.c_str() + line.rfind(": ") + 2, "%u of 30", &bytes) == 1) {
      reported += bytes;
    }
  }
  EXPECT_EQ(reported, facts.bytesReceived) << Joined(lines);
}

INSTANTIATE_TEST_SUITE_P(Boards, DebugFlavourTest, ::testing::ValuesIn(PresetsAndFaults()),
                         [](const ::testing::TestParamInfo<Board> &info) {
                           std::string name = info.param.kind + "_" + info.param.name;
                           for (char &c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
