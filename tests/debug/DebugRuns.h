// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the debug flavour's tests share: the boards they run on, the report a
// run wrote, and the comparison of a debug run with the release's.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "runner/Target.h"
#include "sim/Platform.h"
#include "support/Scenario.h"

namespace debugtests {

// A board built whole: a preset, or the default board with a fault of the
// matrix (its time-stamp counter at 1 THz, as the fault matrix runs it).
struct Board {
  std::string kind;  // "preset" or "fault"
  std::string name;
  std::string description;
  testsupport::PlatformSetup build;
};
void PrintTo(const Board &board, std::ostream *out);
std::vector<Board> PresetsAndFaults();
const Board &FindBoard(const std::string &kind, const std::string &name);

// The release image the debug flavour of this test executable is built
// beside (HIDPROBE_RELEASE_VARIANT), and the debug image itself.
std::string ReleaseImagePath();
std::string DebugImagePath();

// The lines the run wrote to the board's debug console, or failing that its
// UART (carriage returns dropped).
std::vector<std::string> ReportLines(const sim::Platform &platform);

// A run of the release image on `board`, compared as it runs with `debug`, a
// run of the debug flavour on the same board kept whole: what
// DifferencesFromRelease below finds, without a second trace of a long run.
std::vector<std::string> DifferencesFromRelease(const testsupport::PlatformSetup &board,
                                                const testsupport::Outcome &debug);

// The accesses of WithoutReport below, one at a time (nullptr after the last).
testsupport::StreamedTraceComparison::Source ReleaseAccessesOf(const std::vector<sim::Access> &debugTrace);

// The debug run's accesses without what the debug flavour adds: its report
// port's accesses and its IC_TX_ABRT_SOURCE read, which the next access,
// IC_CLR_TX_ABRT of the same controller, clears.
std::vector<sim::Access> WithoutReport(const std::vector<sim::Access> &trace);

// Every way in which a debug run differs from the release's on the same
// board, beyond what the debug flavour adds: the trace access by access (op,
// width, address, value and time), how the run ended and its result, and the
// stores each made (by what they reached; the report's own notes aside).
std::vector<std::string> DifferencesFromRelease(const testsupport::Outcome &release,
                                                const testsupport::Outcome &debug);
// Each of them as a test failure, for a run of the release image on `board`.
void ExpectReleasesAccesses(const testsupport::PlatformSetup &board,
                            const testsupport::Outcome &debug);

// The report's 8-bit accesses of kind `op` (a port read or write) to `port`.
std::size_t PortAccesses(const sim::Trace &trace, sim::Op op, std::uint16_t port);

}  // namespace debugtests
