// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "debug/DebugRuns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "runner/ImageTarget.h"
#include "sim/FaultMatrix.h"
#include "sim/Firmware.h"
#include "sim/I2cController.h"
#include "sim/Presets.h"
#include "sim/ReportPorts.h"

namespace debugtests {

namespace {
constexpr std::uint64_t kIcTxAbrtSource = sim::dw::IC_TX_ABRT_SOURCE;
constexpr std::uint64_t kIcClrTxAbrt = sim::dw::IC_CLR_TX_ABRT;
// An address ANDed with this keeps only its offset inside a controller's register window, whatever
// the controller's base. This relies on kWindowSize being a power of two.
constexpr std::uint64_t kRegisterWindowMask = sim::I2cController::kWindowSize - 1;

// Splits text at '\n' and drops one trailing '\r' per line, so CR LF and LF output compare equal.
// A final line without a newline is kept. A trailing newline adds no empty last line, and empty
// text gives no lines.
std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// A store by what it reached, so that runs of two images with other layouts
// compare: the settings block's offset, or the image's variable.
std::string StoreName(const runner::RunResult &result, const runner::MemoryWrite &w) {
  std::ostringstream text;
  switch (w.region) {
    case runner::MemoryWrite::Region::SettingsBlock: text << "settings block +" << w.offset; break;
    case runner::MemoryWrite::Region::OtherFirmwareMemory:
      text << "firmware memory " << w.offset;
      break;
    case runner::MemoryWrite::Region::Image: {
      // Unsigned subtraction: a store below the probe table wraps to a huge value and fails the
      // size test, so one comparison checks both ends of the table.
      const std::uint64_t table = w.offset - result.probeTableRva;
      if (table < result.probeTableBefore.size() * sizeof(ProbeEntry)) {
        text << "ProbeTable+" << table;
        break;
      }
      text << "image RVA " << w.offset;
      for (const auto &v : result.moduleVariables) {
        // Uses the same wrap-around bound test as the probe table. When several variables cover
        // the offset, each match discards the text so far, so the last one in moduleVariables
        // names the store.
        if (w.offset - v.rva < v.size) {
          text.str("");
          text << v.name << "+" << (w.offset - v.rva);
        }
      }
      break;
    }
  }
  // Width is widened to unsigned so that it prints as a number even if its type is
  // character-sized.
  text << " <- " << w.value << " (" << static_cast<unsigned>(w.width) << " bytes) at " << w.time;
  return text.str();
}

std::vector<std::string> Stores(const runner::RunResult &result) {
  std::vector<std::string> stores;
  for (const runner::MemoryWrite &w : result.memoryWrites) {
    const std::string name = StoreName(result, w);
    // rfind(name, 0) == 0 is a prefix test. Stores to the report's own state are dropped so that
    // the debug flavour's bookkeeping never counts as a difference. Order is kept, which
    // OutcomeDifferences relies on to compare stores position by position.
    if (name.rfind(runner::kReportStateName, 0) != 0) stores.push_back(name);
  }
  return stores;
}
}  // namespace

std::vector<Board> PresetsAndFaults() {
  std::vector<Board> boards;
  for (const sim::Preset &preset : sim::Presets()) {
    boards.push_back({"preset", preset.name, preset.description, preset.build});
  }
  for (const sim::NamedFault &fault : sim::FaultMatrix()) {
    // The callable is copied into the board's lambda, so the board does not depend on the fault
    // entry staying alive after this loop.
    const auto apply = fault.apply;
    boards.push_back({"fault", fault.name, fault.description, [apply](sim::Platform &platform) {
                        sim::BuildDefaultBoard(platform);
                        apply(platform);
                        // Set after apply, so it overrides any rate the fault sets: every fault
                        // board runs at 1 THz.
                        platform.tscHz = 1'000'000'000'000;
                      }});
  }
  return boards;
}

// The hook googletest looks for when it prints a Board parameter. Only kind and name are shown.
void PrintTo(const Board &board, std::ostream *out) { *out << board.kind << " " << board.name; }

const Board &FindBoard(const std::string &kind, const std::string &name) {
  // Built once on first call. References returned into it stay valid for the rest of the program.
  static const std::vector<Board> boards = PresetsAndFaults();
  for (const Board &board : boards) {
    // With duplicate kind and name, the first board in preset-then-fault order wins.
    if (board.kind == kind && board.name == name) return board;
  }
  throw std::invalid_argument("no " + kind + " named " + name);
}

std::string ReleaseImagePath() { return HIDPROBE_IMAGE_DIR "/" HIDPROBE_RELEASE_VARIANT ".efi"; }
std::string DebugImagePath() { return testsupport::kShippedImagePath; }

std::vector<std::string> ReportLines(const sim::Platform &platform) {
  // The console is preferred only when it wrote something. Otherwise the UART is read, and with
  // neither device the result is empty.
  if (const sim::DebugConsole *console = sim::DebugConsoleOf(platform);
      console && !console->Text().empty()) {
    return Lines(console->Text());
  }
  const sim::Uart16550 *uart = sim::UartOf(platform);
  return uart ? Lines(uart->Text()) : std::vector<std::string>{};
}

testsupport::StreamedTraceComparison::Source ReleaseAccessesOf(const std::vector<sim::Access> &debugTrace) {
  // The source holds the trace by reference, so the vector must outlive every call. next is this
  // source's own cursor. Once it reaches the end, every later call returns nullptr.
  return [&t = debugTrace, next = std::size_t{0}]() mutable -> const sim::Access * {
    const auto skipReport = [&t](std::size_t i) {
      while (i < t.size() && sim::IsReportPortAccess(t[i])) ++i;
      return i;
    };
    for (;;) {
      next = skipReport(next);
      if (next == t.size()) return nullptr;
      const sim::Access &a = t[next++];
      // Looks past report-port accesses that sit between the abort-source read and the clear that
      // follows it.
      const std::size_t after = skipReport(next);
      // Example: a 4-byte read at base+IC_TX_ABRT_SOURCE followed by a 4-byte read at
      // base+IC_CLR_TX_ABRT. Subtracting the source offset from a.address recovers base, so the
      // pair must hit the same controller. Only the source read is dropped; the clear read is
      // still returned.
      const bool abortSource = a.op == sim::Op::Read && a.width == 4 &&
                               (a.address & kRegisterWindowMask) == kIcTxAbrtSource &&
                               after < t.size() && t[after].op == sim::Op::Read && t[after].width == 4 &&
                               t[after].address == a.address - kIcTxAbrtSource + kIcClrTxAbrt;
      if (!abortSource) return &a;
    }
  };
}

std::vector<sim::Access> WithoutReport(const std::vector<sim::Access> &trace) {
  std::vector<sim::Access> release;
  const auto next = ReleaseAccessesOf(trace);
  while (const sim::Access *a = next()) release.push_back(*a);
  return release;
}

namespace {
// How the runs ended, their results and their stores.
std::vector<std::string> OutcomeDifferences(const testsupport::Outcome &release,
                                            const testsupport::Outcome &debug) {
  std::vector<std::string> found;
  const runner::RunResult &r = release.result, &d = debug.result;
  const auto differ = [&](const std::string &what, const std::string &a, const std::string &b) {
    found.push_back(what + " differs: release " + a + ", debug " + b);
  };
  if (r.returned != d.returned) differ("how the run ended", r.failure, d.failure);
  if (r.status != d.status) differ("status", sim::StatusName(r.status), sim::StatusName(d.status));
  if (r.interruptsEnabledAtReturn != d.interruptsEnabledAtReturn)
    differ("interrupt flag at return", "", "");
  if (r.settingsAfter != d.settingsAfter) differ("settings block", "", "");
  // The size test comes first, so memcmp only runs when both tables have the same length.
  if (r.probeTableAfter.size() != d.probeTableAfter.size() ||
      std::memcmp(r.probeTableAfter.data(), d.probeTableAfter.data(),
                  r.probeTableAfter.size() * sizeof(ProbeEntry)) != 0) {
    differ("probe table", "", "");
  }
  const std::vector<std::string> releaseStores = Stores(r), debugStores = Stores(d);
  // Walks to the longer list's length, and a missing store reads "(none)". Example: release has 3
  // stores and debug 4 that start the same, giving "store 4 differs: release (none), debug …".
  for (std::size_t i = 0; i < std::max(releaseStores.size(), debugStores.size()); ++i) {
    const auto at = [i](const std::vector<std::string> &stores) {
      return i < stores.size() ? stores[i] : std::string("(none)");
    };
    if (at(releaseStores) != at(debugStores)) {
      differ("store " + std::to_string(i + 1), at(releaseStores), at(debugStores));
      // Only the first differing store is reported, because every store after an insertion or
      // omission would be shifted and differ too.
      break;
    }
  }
  return found;
}
}  // namespace

std::vector<std::string> DifferencesFromRelease(const testsupport::Outcome &release,
                                                const testsupport::Outcome &debug) {
  std::vector<std::string> found;
  // The release trace is compared whole against the debug trace with its report accesses removed.
  // Trace differences come before outcome differences.
  if (std::string trace = testsupport::TraceDivergence(
          release.trace().Entries(), WithoutReport(debug.trace().Entries()), "debug", "release");
      !trace.empty()) {
    found.push_back("apart from its report, the " + trace);
  }
  for (std::string &difference : OutcomeDifferences(release, debug)) found.push_back(std::move(difference));
  return found;
}

std::vector<std::string> DifferencesFromRelease(const testsupport::PlatformSetup &board,
                                                const testsupport::Outcome &debug) {
  // Accesses are compared as the release run produces them, so the release trace is never stored.
  // The source points into debug's trace, which stays alive for the whole call.
  testsupport::StreamedTraceComparison trace(ReleaseAccessesOf(debug.trace().Entries()), "debug",
                                             "release");
  const testsupport::Outcome release =
      testsupport::RunComparedOnBoard(*runner::MakeImageTarget(ReleaseImagePath()), board, trace);
  std::vector<std::string> found;
  if (std::string parted = trace.Divergence(); !parted.empty()) {
    found.push_back("apart from its report, the " + parted);
  }
  for (std::string &difference : OutcomeDifferences(release, debug)) found.push_back(std::move(difference));
  return found;
}

void ExpectReleasesAccesses(const testsupport::PlatformSetup &board,
                            const testsupport::Outcome &debug) {
  const testsupport::Outcome release =
      testsupport::RunOnBoard(*runner::MakeImageTarget(ReleaseImagePath()), board);
  // ADD_FAILURE is non-fatal, so every difference is listed and the test goes on.
  for (const std::string &difference : DifferencesFromRelease(release, debug))
    ADD_FAILURE() << difference;
}

std::size_t PortAccesses(const sim::Trace &trace, sim::Op op, std::uint16_t port) {
  std::size_t count = 0;
  // Counts only 1-byte accesses of the given op to exactly this port; the bool adds 0 or 1.
  for (const sim::Access &a : trace.Entries())
    count += a.op == op && a.width == 1 && a.address == port;
  return count;
}

}  // namespace debugtests
