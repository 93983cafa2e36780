// SPDX-License-Identifier: BSD-2-Clause-Patent
// The debug flavour on a 16550-compatible UART (HidProbeDxe-debug-uart): the
// line control looked at once, each byte written only once the line status
// shows the transmitter empty, and a UART that is absent, has its divisor
// latch open or never empties costing one bounded wait at most, after which
// the report stops and the driver goes on exactly as the release.
#include <gtest/gtest.h>

#include "debug/DebugRuns.h"
#include "runner/ImageTarget.h"
#include "sim/Presets.h"
#include "sim/ReportPorts.h"

using namespace debugtests;
using namespace testsupport;

namespace {

constexpr std::size_t kThrePolls = 10000;  // the report's bound on a wait for THRE

// What the debug console's flavour writes on the same board, a line each.
std::vector<std::string> ConsoleReport(const PlatformSetup &board) {
  const Outcome run = RunOnBoard(
      *runner::MakeImageTarget(HIDPROBE_IMAGE_DIR "/HidProbeDxe-debug-reference.efi"), board);
  return ReportLines(*run.platform);
}

class UartReportTest : public ScenarioTest {};

TEST_P(UartReportTest, WritesEachByteOnceTheTransmitterIsEmpty) {
  const Outcome run = Run();
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  const sim::Uart16550 &uart = *sim::UartOf(*run.platform);
  EXPECT_EQ(ReportLines(*run.platform), ConsoleReport(sim::BuildDefaultBoard));
  EXPECT_NE(uart.Text().find("HidProbeDxe: status EFI_SUCCESS\r\n"), std::string::npos)
      << "lines end in CR LF";
  EXPECT_EQ(uart.Overruns(), 0u);
  EXPECT_EQ(uart.OtherWrites(), 0u) << "the report changes none of the UART's settings";
  const std::size_t bytes = uart.Text().size();
  EXPECT_EQ(PortAccesses(run.trace(), sim::Op::PortRead, sim::kUartBase + sim::kUartLcr), 1u);
  EXPECT_EQ(PortAccesses(run.trace(), sim::Op::PortRead, sim::kUartBase + sim::kUartLsr), bytes);
  EXPECT_EQ(PortAccesses(run.trace(), sim::Op::PortWrite, sim::kUartBase + sim::kUartThr), bytes);
  EXPECT_TRUE(sim::DebugConsoleOf(*run.platform)->Text().empty());
}

TEST_P(UartReportTest, WaitsForASlowTransmitter) {
  constexpr unsigned kBusyReads = 3;
  const Outcome run = Run([](sim::Platform &platform) {
    sim::AttachUart(platform, sim::UartSetup{.busyReads = kBusyReads});
  });
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  const sim::Uart16550 &uart = *sim::UartOf(*run.platform);
  EXPECT_EQ(ReportLines(*run.platform), ConsoleReport(sim::BuildDefaultBoard));
  EXPECT_EQ(uart.Overruns(), 0u);
  // The first byte finds the transmitter empty; each later one waits.
  EXPECT_EQ(uart.LsrReads(), 1 + (kBusyReads + 1) * (uart.Text().size() - 1));
}

// No UART answers (its ports read all ones), the platform's firmware left its
// divisor latch open (a byte at offset 0 would change its baud rate), LCR
// reads like a UART's but LSR all ones (whose THRE bit says nothing), or its
// transmitter never empties: the report ends at its first byte, after one
// look at LCR, one at LSR or one bounded wait, and writes no port at all; the
// driver's own accesses are the release's.
TEST_P(UartReportTest, GivesUpOnAUartThatCannotTakeTheReport) {
  const struct {
    const char *name;
    void (*change)(sim::Platform &);
    std::size_t lsrReads;
  } cases[] = {
      {"absent", [](sim::Platform &p) { sim::RemoveUart(p); }, 0},
      {"divisor latch open",
       [](sim::Platform &p) { sim::AttachUart(p, sim::UartSetup{.divisorLatchOpen = true}); }, 0},
      {"line status reads all ones",
       [](sim::Platform &p) { sim::AttachUart(p, sim::UartSetup{.lineStatusAllOnes = true}); }, 1},
      {"never drains",
       [](sim::Platform &p) { sim::AttachUart(p, sim::UartSetup{.neverDrains = true}); },
       kThrePolls},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto board = [&c](sim::Platform &platform) {
      sim::BuildDefaultBoard(platform);
      c.change(platform);
    };
    const Outcome run = Run(c.change);
    ASSERT_TRUE(run.result.returned) << run.result.failure;
    EXPECT_EQ(PortAccesses(run.trace(), sim::Op::PortRead, sim::kUartBase + sim::kUartLcr), 1u);
    EXPECT_EQ(PortAccesses(run.trace(), sim::Op::PortRead, sim::kUartBase + sim::kUartLsr),
              c.lsrReads);
    std::size_t writes = 0;
    for (const sim::Access &a : run.trace().Entries()) writes += a.op == sim::Op::PortWrite;
    EXPECT_EQ(writes, 0u) << "the report wrote to a port";
    if (GetParam() == TargetKind::Image) ExpectReleasesAccesses(board, run);
  }
}

HIDPROBE_SCENARIOS_ON_ALL_TARGETS(UartReportTest);

}  // namespace
