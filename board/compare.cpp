// SPDX-License-Identifier: BSD-2-Clause-Patent
// hidprobe-board-compare: the driver's accesses in a server log against the
// image runner's on the same case, with the same image, as ComparedSequence
// reduces both.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "board/AccessLog.h"
#include "board/BoardCase.h"
#include "board/ComparedSequence.h"
#include "board/DriverSpan.h"
#include "runner/ImageTarget.h"
#include "runner/Invariants.h"
#include "runner/Text.h"
#include "sim/Firmware.h"
#include "sim/I2cBoard.h"
#include "sim/Presets.h"
#include "sim/ReportPorts.h"

namespace {

// The driver prepares controller 1 first.
constexpr board::FunctionPlace kPrepared{sim::kControllerPlaces[1].device, sim::kControllerPlaces[1].function};
// Steps shown on each side of the first difference.
constexpr std::size_t kContext = 4;

// Writes the usage text to `out`: main passes stdout for --help, which then exits 0, and stderr
// when --log or --image is missing, which then exits 2.
void Usage(FILE *out) {
  std::fprintf(out,
               "usage: hidprobe-board-compare --log FILE --image PATH [--serve DEV.FN ...] [--preset NAME]\n"
               "                              [--fault NAME] [--i2c-clock HZ]\n"
               "  --log FILE     the board's server log of the boot\n"
               "  --image PATH   the image the board's firmware ran (the linker map of its build beside it)\n"
               "  --serve DEV.FN a function the board served (default: 15.1)\n"
               "  --preset, --fault, --i2c-clock  the case the board ran\n"
               "Runs the image on the case's simulated platform and compares its accesses to the served\n"
               "functions with the driver's in the log: every write and every read in order, with address,\n"
               "width and value, but for the polls that real time decides (see docs/test-worlds.md); and checks\n"
               "the image runner's run against the invariants, which a faulty image breaks on both sides\n"
               "alike. The guest's configuration writes before the driver's first access are made on the\n"
               "case's functions first, so that the image runner's driver finds them as the board's did.\n"
               "Prints the image runner's status and flag, its I2C buses and the debug flavour's own report.\n"
               "exit status: 0 the same, every invariant held; 1 different, or an invariant broken;\n"
               "             2 bad usage, or a log or image that cannot be read\n");
}

// Per-kind counts of the image runner's reduced steps, for the "compared" line. Access steps are
// split between configuration and register accesses.
struct Tally {
  std::size_t configuration = 0, registers = 0, waits = 0, data = 0;
};

Tally Count(const std::vector<board::ComparedStep> &steps, const sim::PlatformValues &values) {
  Tally tally;
  for (const board::ComparedStep &step : steps) {
    switch (step.kind) {
      case board::ComparedStep::Kind::Access:
        // The conditional picks which counter the increment reaches, so each Access step lands in
        // exactly one of the two. IsConfiguration judges it with the image's platform values, the
        // same ECAM base the log was read against.
        ++(board::IsConfiguration(step.access, values) ? tally.configuration : tally.registers);
        break;
      case board::ComparedStep::Kind::Wait:
        ++tally.waits;
        break;
      case board::ComparedStep::Kind::Data:
        ++tally.data;
        break;
    }
  }
  return tally;
}

// What the comparison accepted as time's doing: the waits' lengths and the
// transfers' data, side by side.
void ShowAccounted(const std::vector<board::ComparedStep> &board, const std::vector<board::ComparedStep> &runner) {
  // Pairs the two sequences index by index and stops at the shorter one. The kind is taken from
  // the board's step alone, and the runner's step at the same index supplies the other column.
  for (std::size_t i = 0; i < board.size() && i < runner.size(); ++i) {
    const board::ComparedStep &a = board[i], &b = runner[i];
    if (a.kind == board::ComparedStep::Kind::Wait) {
      // Steps are numbered from 1 here, as in the result line and ShowAround, so a printed step
      // number can be matched across all three.
      std::printf("wait           step %zu, %s: board %zu reads, image runner %zu\n", i + 1,
                  board::Untimed(a.access).c_str(), a.reads, b.reads);
    } else if (a.kind == board::ComparedStep::Kind::Data) {
      std::printf("data           step %zu: board %zu commands, %zu bytes; image runner %zu commands, %zu bytes\n",
                  i + 1, a.commands.size(), a.bytes.size(), b.commands.size(), b.bytes.size());
    }
  }
}

// Prints the steps from kContext before `at` to kContext after it, and marks `at` with ">". For
// example, at=2 shows indices 0 through 6 as steps 1 to 7.
void ShowAround(const char *side, const std::vector<board::ComparedStep> &steps, std::size_t at) {
  std::printf("  %s:\n", side);
  // Clamps at 0 so the unsigned subtraction cannot wrap when the difference is within the first
  // kContext steps.
  const std::size_t from = at > kContext ? at - kContext : 0;
  for (std::size_t i = from; i < steps.size() && i <= at + kContext; ++i) {
    std::printf("  %s %4zu  %s\n", i == at ? ">" : " ", i + 1, board::Describe(steps[i]).c_str());
  }
  // When one side's steps end before the difference, the marked step has nothing to show, so a
  // placeholder stands in its place.
  if (at >= steps.size()) std::printf("  > %4zu  (none: the %s's steps end here)\n", at + 1, side);
}

}  // namespace

// Reads the board's driver span from the log, runs the same image on the case's simulated
// platform, and reduces both sides through ComparedSequence. It then checks the runner's run
// against the invariants and reports the first differing step.
int main(int argc, char **argv) {
  std::string logPath, imagePath;
  board::BoardCase boardCase;
  std::vector<board::FunctionPlace> served;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      Usage(stdout);
      return 0;
    }
    // Every option but --help takes a value, so anything left in the last position, including a
    // stray word, is reported as needing a value.
    if (i + 1 == argc) {
      std::fprintf(stderr, "hidprobe-board-compare: %s needs a value, or is no option (see --help)\n",
                   option.c_str());
      return 2;
    }
    // The next argument is always consumed as the value, even when it looks like an option.
    const std::string value = argv[++i];
    if (option == "--log") {
      logPath = value;
    } else if (option == "--image") {
      imagePath = value;
    } else if (option == "--preset") {
      boardCase.preset = value;
    } else if (option == "--fault") {
      boardCase.fault = value;
    } else if (option == "--i2c-clock") {
      const auto hz = board::ParseClockHz(value);
      if (!hz) {
        std::fprintf(stderr, "hidprobe-board-compare: --i2c-clock takes the controllers' clock in Hz, not \"%s\"\n",
                     value.c_str());
        return 2;
      }
      boardCase.i2cClockHz = *hz;
    } else if (option == "--serve") {
      const auto place = board::ParsePlace(value);
      if (!place) {
        std::fprintf(stderr, "hidprobe-board-compare: --serve takes DEV.FN, such as 15.1, not \"%s\"\n",
                     value.c_str());
        return 2;
      }
      served.push_back(*place);
    } else {
      std::fprintf(stderr, "hidprobe-board-compare: unknown option \"%s\" (see --help)\n", option.c_str());
      return 2;
    }
  }
  if (logPath.empty() || imagePath.empty()) {
    Usage(stderr);
    return 2;
  }
  // With no --serve, only the prepared controller's function is compared.
  if (served.empty()) served.push_back(kPrepared);

  std::ifstream log(logPath);
  if (!log) {
    std::fprintf(stderr, "hidprobe-board-compare: cannot read %s: %s\n", logPath.c_str(), std::strerror(errno));
    return 2;
  }
  // The board is where the image's platform values say: its firmware build
  // patched them into the copy it carries.
  std::unique_ptr<runner::Target> target;
  try {
    target = runner::MakeImageTarget(imagePath);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "hidprobe-board-compare: %s\n", error.what());
    return 2;
  }
  // Must come before ReadDriverSpan and BuildCase: both the log's configuration accesses and the
  // simulated platform are placed at the image's ECAM base and timer port.
  boardCase.values = target->BuiltValues();
  // The span is delimited by the driver's accesses to kPrepared. The configuration writes before
  // it are kept in writesBefore so they can be replayed.
  const board::DriverSpan span = board::ReadDriverSpan(log, kPrepared, boardCase.values);
  board::ComparedSequence boardSteps(boardCase.values);
  for (const sim::Access &access : span.accesses) boardSteps.Add(access);

  board::ComparedSequence runnerSteps(boardCase.values);
  runner::RunResult result;
  std::string report;  // the debug flavour's, on the debug console
  std::vector<std::string> buses;
  std::vector<runner::Violation> violations;
  // Kept entries plus dropped ones, so the printed total counts every access even when the trace
  // overflowed.
  std::size_t runnerAccesses = 0, runnerServed = 0;
  try {
    // Anything thrown from here to the end of the block (building the case, replaying, running) is
    // reported on stderr with exit status 2.
    const auto platform = board::BuildCase(boardCase);
    // What the firmware left in the functions (a bus enumeration before a
    // launcher's start, a publisher's write-back) is what the driver found,
    // and what the invariants hold the run to putting back.
    board::Replay(span.writesBefore, *platform);
    // Both sides run the same image, so the comparison cannot see a fault of
    // the image itself: the invariants judge the image runner's run. They
    // read its whole trace, which is therefore kept and reduced afterwards:
    // 32 bytes an access, some 200 MB for the longest case's six million. A
    // run longer than the trace keeps breaks TraceComplete.
    platform->trace().ReserveToLimit();
    // Observed after the replay, so the state the invariants hold the run to putting back includes
    // the firmware's writes.
    const runner::PlatformAtStart atStart = runner::ObserveAtStart(*platform);
    result = target->Run(*platform);
    violations = runner::CheckInvariants(atStart, *platform, result);
    runnerAccesses = platform->trace().Entries().size() + platform->trace().Dropped();
    for (const sim::Access &access : platform->trace().Entries()) {
      // Only the runner's accesses that reach a served function enter the comparison. The board's
      // side is already limited to what the proxy served.
      if (!board::ReachesServedFunction(access, served, boardCase.values)) continue;
      ++runnerServed;
      runnerSteps.Add(access);
    }
    // The report stays empty when the platform has no debug console.
    if (const sim::DebugConsole *console = sim::DebugConsoleOf(*platform)) report = console->Text();
    buses = sim::DescribeI2cBuses(*platform);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "hidprobe-board-compare: %s\n", error.what());
    return 2;
  }

  const char *ending = span.marked ? ", before the launcher's mark of its end" : ", before the bus's enumeration";
  // The span ends on the line before endLine. When endLine is 0, the span ran to the log's end.
  std::printf("board          %s: the driver's %s accesses from line %zu to %s (after %zu of the guest's "
              "before it)\n",
              logPath.c_str(), runner::Count(span.accesses.size()).c_str(), span.firstLine,
              span.endLine ? ("line " + std::to_string(span.endLine - 1) + ending).c_str() : "the log's end",
              span.before);
  std::printf("found          the case's functions after the guest's %zu configuration writes before the driver's "
              "first access\n",
              span.writesBefore.size());
  std::printf("values         the image's: ECAM 0x%08llx, PM timer port 0x%04x\n",
              static_cast<unsigned long long>(boardCase.values.ecamBase), boardCase.values.pmTimerPort);
  std::printf("image runner   %s on preset \"%s\"%s%s%s: returned %s, HidDeviceFlag 0x%02x -> 0x%02x; "
              "%s accesses, %s of them to the served functions\n",
              imagePath.c_str(), boardCase.preset.c_str(), boardCase.fault.empty() ? "" : " with fault \"",
              boardCase.fault.c_str(), boardCase.fault.empty() ? "" : "\"",
              result.returned ? sim::StatusName(result.status).c_str() : ("no status: " + result.failure).c_str(),
              result.FlagBefore(), result.FlagAfter(), runner::Count(runnerAccesses).c_str(),
              runner::Count(runnerServed).c_str());
  // Splits the report into lines. find returns npos past the last newline, and the min clamps it
  // to the size. For example, "a\nb" prints "a" and then "b", while "a\n" prints only "a", because
  // the next start equals the size.
  for (std::size_t at = 0, end; at < report.size(); at = end + 1) {
    end = std::min(report.find('\n', at), report.size());
    std::printf("report         %s\n", report.substr(at, end - at).c_str());
  }
  for (const std::string &bus : buses) std::printf("%s\n", bus.c_str());
  // The tally counts only the image runner's steps. The board's side shows just its total.
  const Tally tally = Count(runnerSteps.Steps(), boardCase.values);
  std::printf("compared       board %zu steps, image runner %zu: %zu configuration and %zu register accesses, "
              "waits %zu, transfers' data %zu; status reads left out: board %s, image runner %s\n",
              boardSteps.Steps().size(), runnerSteps.Steps().size(), tally.configuration, tally.registers,
              tally.waits, tally.data, runner::Count(boardSteps.StatusReads()).c_str(),
              runner::Count(runnerSteps.StatusReads()).c_str());
  ShowAccounted(boardSteps.Steps(), runnerSteps.Steps());
  if (violations.empty()) {
    std::printf("invariants     all held on the image runner's side\n");
  } else {
    std::printf("invariants     %zu broken on the image runner's side:\n", violations.size());
    for (const runner::Violation &violation : violations) {
      std::printf("  %s: %s\n", runner::InvariantName(violation.invariant), violation.detail.c_str());
    }
  }
  // When the steps match, an image that broke invariants still fails with exit 1, since both sides
  // would share its fault.
  const auto difference = board::FirstDifference(boardSteps.Steps(), runnerSteps.Steps());
  if (!difference) {
    if (!violations.empty()) {
      std::printf("result         the same accesses, from an image that broke invariants (above)\n");
      return 1;
    }
    std::printf("result         the same\n");
    return 0;
  }
  // The difference index is 0-based and is shown 1-based. The same index centres both context
  // listings.
  std::printf("result         DIFFERENT at step %zu: %s\n", difference->index + 1, difference->why.c_str());
  ShowAround("board", boardSteps.Steps(), difference->index);
  ShowAround("image runner", runnerSteps.Steps(), difference->index);
  return 1;
}
