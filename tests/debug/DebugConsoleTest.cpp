// SPDX-License-Identifier: BSD-2-Clause-Patent
// The debug flavour on QEMU's debug console (HidProbeDxe-debug-reference): the
// port looked at once, before the report's first byte, and written only when
// it reads back the console's signature. A board without the console (the
// port reads all ones) or with a register of its own there takes no byte,
// and the driver goes on exactly as the release.
#include <gtest/gtest.h>

#include "debug/DebugRuns.h"
#include "sim/Presets.h"
#include "sim/ReportPorts.h"

using namespace debugtests;
using namespace testsupport;

namespace {

class DebugConsoleTest : public ScenarioTest {};

TEST_P(DebugConsoleTest, WritesOnlyOnceThePortReadsBackTheConsolesSignature) {
  const Outcome run = Run();
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  const auto &trace = run.trace().Entries();
  const auto firstReportAccess =
      std::find_if(trace.begin(), trace.end(), [](const sim::Access &a) { return sim::IsReportPortAccess(a); });
  ASSERT_NE(firstReportAccess, trace.end());
  EXPECT_EQ(*firstReportAccess, (sim::Access{sim::Op::PortRead, 1, sim::kDebugConsolePort,
                                             sim::kDebugConsoleReadback, firstReportAccess->time}));
  EXPECT_EQ(PortAccesses(run.trace(), sim::Op::PortRead, sim::kDebugConsolePort), 1u);
  EXPECT_EQ(PortAccesses(run.trace(), sim::Op::PortWrite, sim::kDebugConsolePort),
            sim::DebugConsoleOf(*run.platform)->Text().size());
  EXPECT_EQ(ReportLines(*run.platform).back(), "HidProbeDxe: status EFI_SUCCESS");
}

TEST_P(DebugConsoleTest, WritesNothingWhereTheConsoleIsNot) {
  const struct {
    const char *name;
    void (*change)(sim::Platform &);
  } cases[] = {
      {"no device at the port", sim::RemoveDebugConsole},
      {"a register of the board's own that reads 0",
       [](sim::Platform &p) { sim::AttachBoardRegisterAtDebugConsole(p, 0x00); }},
      {"a register of the board's own that reads 0xE8",
       [](sim::Platform &p) { sim::AttachBoardRegisterAtDebugConsole(p, sim::kDebugConsoleReadback - 1); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Run(c.change);
    ASSERT_TRUE(run.result.returned) << run.result.failure;
    EXPECT_EQ(PortAccesses(run.trace(), sim::Op::PortRead, sim::kDebugConsolePort), 1u);
    std::size_t writes = 0;
    for (const sim::Access &a : run.trace().Entries()) writes += a.op == sim::Op::PortWrite;
    EXPECT_EQ(writes, 0u) << "the report wrote to a port";
    if (GetParam() == TargetKind::Image) {
      ExpectReleasesAccesses(
          [&c](sim::Platform &platform) {
            sim::BuildDefaultBoard(platform);
            c.change(platform);
          },
          run);
    }
  }
}

HIDPROBE_SCENARIOS_ON_ALL_TARGETS(DebugConsoleTest);

}  // namespace
