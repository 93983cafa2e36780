// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the shipped image costs a platform: its size by section against the
// budget, and the simulated time of one boot on the default board, phase by
// phase, against the least time the hardware allows: the calibration window's
// 364 PM-timer ticks and the bus time of the probe's transaction at the clock
// counts the driver programs, as the controller model times a bus.
//
//   boot-cost-bench [IMAGE]   (default: the build's HidProbeDxe.efi)
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchArguments.h"
#include "runner/ImageTarget.h"
#include "runner/PeImage.h"
#include "runner/Report.h"
#include "sim/I2cBoard.h"
#include "sim/PmTimer.h"
#include "sim/Presets.h"

namespace {

// Matches the driver's CalibrationWindowTicks. The lower bound takes the window as exactly this
// many PM-timer ticks.
constexpr unsigned kCalibrationTicks = 364;
// The probe's transaction: the descriptor register's two bytes out, after a
// repeated START the 30-byte HID descriptor in.
constexpr unsigned kWriteBytes = 2, kReadBytes = 30;
// Nine bit periods per byte, eight data bits and the acknowledge, over 34 bytes: the address, two
// register bytes, the address again after the repeated START, and 30 data bytes, so 9 × 34 = 306.
constexpr unsigned kBits = 9 * (1 + kWriteBytes + 1 + kReadBytes);

double Us(sim::Picoseconds time) { return static_cast<double>(time) / sim::kMicrosecond; }
// Positive when `to` is later than `from`.
double UsBetween(sim::Picoseconds from, sim::Picoseconds to) { return Us(to) - Us(from); }

// --- Size ---

// The size the image was halved to reach, and the image before: 1,024 bytes
// of headers and 512-byte file units of .text, .rdata and .data, with the
// bytes each used.
constexpr long long kTargetBytes = 2560;
// The sum of kBefore's file sizes: 1024 + 3072 + 512 + 512 = 5120.
constexpr long long kBeforeBytes = 5120;
// One section of the earlier image: its bytes in the file and how many of them were used.
struct SectionBefore {
  const char *name;
  unsigned file, used;
};
constexpr SectionBefore kBefore[] = {
    {"headers", 1024, 0}, {".text", 3072, 2956}, {".rdata", 512, 129}, {".data", 512, 176}};

// Null for a section that kBefore lacks, which the table prints as "-".
const SectionBefore *Before(const std::string &name) {
  for (const SectionBefore &section : kBefore) {
    if (name == section.name) return &section;
  }
  return nullptr;
}

void ReportSize(const std::string &path) {
  const std::vector<std::uint8_t> file = runner::ReadFileBytes(path);
  std::string error;
  const auto image = runner::ParsePe(file, &error);
  // ParsePe's error text goes into the exception, which main prints and turns into exit status 2.
  if (!image) throw std::runtime_error(path + " is not a PE image: " + error);
  const long long budget = HIDPROBE_IMAGE_SIZE_BUDGET;
  const auto size = static_cast<long long>(file.size());
  // The percentage is taken against the earlier size: a 2,560-byte image prints -2560 and -50.0%.
  std::printf(
      "Size: %lld bytes, budget %lld bytes (HIDPROBE_IMAGE_SIZE_BUDGET for this probe table), %lld "
      "spare\n"
      "  against the %lld-byte target: %+lld; against the %lld bytes before the image was halved: "
      "%+lld (%.1f%%)\n"
      "  file alignment %u bytes, section alignment %u\n",
      size, budget, budget - size, kTargetBytes, size - kTargetBytes, kBeforeBytes,
      size - kBeforeBytes, 100.0 * static_cast<double>(size - kBeforeBytes) / kBeforeBytes,
      image->fileAlignment, image->sectionAlignment);
  std::printf("  %-8s %6s %6s %6s  %-6s  %6s %6s\n", "", "", "", "", "", "before", "");
  std::printf("  %-8s %6s %6s %6s  %-6s  %6s %6s\n", "section", "file", "used", "slack", "access",
              "file", "used");
  // Dereferenced without a check, because kBefore holds a "headers" entry.
  const SectionBefore &headers = *Before("headers");
  std::printf("  %-8s %6u %6s %6s  %-6s  %6u\n", "headers", image->sizeOfHeaders, "", "", "",
              headers.file);
  for (const runner::PeSection &s : image->sections) {
    // The used bytes are the smaller of the two sizes, and the rest of the raw size is slack. A
    // raw 512 with a virtual 300 shows slack 212. When the virtual size is larger, the slack is 0
    // and the note marks the excess as zero-filled.
    const std::uint32_t used = s.virtualSize < s.rawSize ? s.virtualSize : s.rawSize;
    // An r/w/x string built from the characteristics, with '-' for each flag that is clear.
    const char access[] = {(s.characteristics & runner::kSectionRead) ? 'r' : '-',
                           (s.characteristics & runner::kSectionWrite) ? 'w' : '-',
                           (s.characteristics & runner::kSectionExecute) ? 'x' : '-', '\0'};
    const SectionBefore *before = Before(s.name);
    // The to_string temporaries live until the end of the full expression, so their c_str pointers
    // stay valid during the call.
    std::printf(
        "  %-8s %6u %6u %6u  %-6s  %6s %6s%s\n", s.name.c_str(), s.rawSize, s.virtualSize,
        s.rawSize - used, access, before ? std::to_string(before->file).c_str() : "-",
        before ? std::to_string(before->used).c_str() : "-",
        s.virtualSize > s.rawSize ? "  (used: in memory; zero-filled beyond the file)" : "");
  }
  std::printf("  %-8s %6lld %6s %6s  %-6s  %6lld\n", "total", size, "", "", "", kBeforeBytes);
}

// --- Boot cost ---

bool IsMemory(const sim::Access &a) { return a.op == sim::Op::Read || a.op == sim::Op::Write; }

// An address in the ECAM window or the mirror area is configuration space, even when its low 12
// bits fall below 0x100. Subtracting after the >= check avoids computing base plus size.
bool IsConfiguration(const sim::Access &a) {
  return (a.address >= sim::PlatformValues{}.ecamBase && a.address - sim::PlatformValues{}.ecamBase < sim::PlatformValues{}.ecamSize) ||
         (a.address >= sim::PlatformValues{}.mirrorAreaBase && a.address - sim::PlatformValues{}.mirrorAreaBase < sim::kMirrorAreaSize);
}

// A DesignWare register in a controller's 4 KiB window (reset control, at
// 0x204, lies outside the block).
bool IsDesignWareRegister(const sim::Access &a) {
  // The low 12 bits are the offset in the 4 KiB window. Only offsets below 0x100 count, which
  // leaves out reset control at 0x204.
  return IsMemory(a) && !IsConfiguration(a) && (a.address & 0xFFF) < 0x100;
}

// One printed row: its label, simulated duration and number of trace entries.
struct Row {
  std::string what;
  sim::Picoseconds time = 0;
  std::size_t accesses = 0;
};

// The bus time of the probe's transaction from the counts the driver wrote
// before enabling the controller, replayed into a model of the same setup:
// START hold is one SCL high period, each bit a low and a high period, the
// repeated START a low and two high periods, STOP a low and a high period.
struct BusBound {
  // high and low are the SCL periods as the model times them, and clock is the period of the
  // controller's input clock. total is the framed transaction, and naive is counted from HCNT and
  // LCNT alone.
  sim::Picoseconds high = 0, low = 0, clock = 0, total = 0, naive = 0;
  std::uint32_t hcnt = 0, lcnt = 0, spikeLength = 0;
};

// Replays the DesignWare writes in [first, end) that come before the one setting IC_ENABLE bit 0,
// so the model holds the timing the driver programmed before enabling.
BusBound BoundFromCounts(const std::vector<sim::Access> &t, std::size_t first, std::size_t end,
                         const sim::I2cControllerSetup &setup) {
  namespace dw = sim::dw;
  sim::Clock clock;
  sim::I2cController replay(clock, setup);
  replay.Write(dw::RESETS, 4, 3);
  std::map<std::uint32_t, std::uint32_t> written;
  for (std::size_t i = first; i < end; ++i) {
    if (t[i].op != sim::Op::Write || !IsDesignWareRegister(t[i])) continue;
    const auto offset = static_cast<std::uint32_t>(t[i].address & 0xFFF);
    // The enabling write ends the replay: counts written after it are not taken into the bound.
    if (offset == dw::IC_ENABLE && (t[i].value & 1)) break;
    // Data commands and IC_ENABLE writes with bit 0 clear are not replayed.
    if (offset == dw::IC_DATA_CMD || offset == dw::IC_ENABLE) continue;
    replay.Write(offset, 4, t[i].value);
    written[offset] = static_cast<std::uint32_t>(t[i].value);
  }
  BusBound b;
  b.high = replay.SclHighTime();
  b.low = replay.SclLowTime();
  b.clock = replay.ClockPeriod();
  // The START hold is one high period, the 306 bits are low plus high each, the repeated START is
  // a low and two highs, and STOP is a low and a high. With high 2 µs and low 3 µs: 2 + 306 × 5 +
  // 7 + 5 = 1544 µs.
  b.total = b.high + kBits * (b.low + b.high) + (b.low + 2 * b.high) + (b.low + b.high);
  // IC_CON bits 2:1 equal to 1 select the standard-mode count registers. Any other value selects
  // the fast-mode ones.
  const bool standard = ((replay.Peek(dw::IC_CON) >> 1) & 3) == 1;
  b.hcnt = replay.Peek(standard ? dw::IC_SS_SCL_HCNT : dw::IC_FS_SCL_HCNT);
  b.lcnt = replay.Peek(standard ? dw::IC_SS_SCL_LCNT : dw::IC_FS_SCL_LCNT);
  b.spikeLength = replay.Peek(dw::IC_FS_SPKLEN);
  // Leaves out the spike length and the extra clocks the model adds, and is printed only for
  // comparison.
  b.naive = kBits * (b.hcnt + b.lcnt) * b.clock;
  return b;
}

// Runs the image once on a fresh default board, splits the trace into phase rows, and compares the
// total with the window plus the bus time. Returns 1 when the run is incomplete or no transfer is
// found.
int ReportBootCost(const std::string &path) {
  sim::Platform platform;
  sim::BuildDefaultBoard(platform);
  const std::unique_ptr<runner::Target> target = runner::MakeImageTarget(path);
  const sim::Picoseconds entry = platform.clock().Now();
  const runner::RunResult result = target->Run(platform);
  const sim::Picoseconds total = platform.clock().Now() - entry;
  const std::vector<sim::Access> &t = platform.trace().Entries();
  // With any access dropped, phase boundaries and counts would not match the run, so a truncated
  // trace counts as incomplete.
  if (!result.returned || platform.trace().Dropped() > 0) {
    std::printf("Boot cost: the run did not complete: %s\n", result.failure.c_str());
    return 1;
  }

  // An access's time is when it completed; it began when the one before it did.
  const auto begins = [&](std::size_t i) { return i == 0 ? entry : t[i - 1].time; };
  // Rows are measured between begin times, so adjacent spans tile: span(a, b) plus span(b, c)
  // equals span(a, c). For end equal to the trace's size, begins gives the last access's
  // completion.
  const auto span = [&](std::string what, std::size_t first, std::size_t end) {
    return Row{std::move(what), begins(end) - begins(first), end - first};
  };
  std::vector<Row> rows;
  std::optional<std::pair<std::size_t, std::size_t>> transfer;
  for (const runner::Phase &phase : runner::Phases(platform, result)) {
    if (phase.title == "start-up") {
      rows.push_back(span("calibration window (start-up)", phase.first, phase.end));
    } else if (phase.title == "settings") {
      rows.push_back(span("settings lookup", phase.first, phase.end));
    } else if (phase.title == "prepare") {
      rows.push_back(span("controller preparation", phase.first, phase.end));
    } else if (phase.title.rfind("entry", 0) == 0) {
      // phase.end serves as the "none found" marker for both indices.
      std::size_t first = phase.end, last = phase.end;
      // The first and last DesignWare access bound the transfer. Everything else in the phase,
      // such as resolution and reset control, forms the other row.
      for (std::size_t i = phase.first; i < phase.end; ++i) {
        if (!IsDesignWareRegister(t[i])) continue;
        if (first == phase.end) first = i;
        last = i;
      }
      if (first == phase.end) {
        rows.push_back(span(phase.title + ": no transfer", phase.first, phase.end));
        continue;
      }
      Row outside = span(phase.title + ": resolution, reset control", phase.first, phase.end);
      Row inside = span("transfer", first, last + 1);
      // The outside row is the whole phase minus the transfer, so the two rows still sum to the
      // phase.
      outside.time -= inside.time;
      outside.accesses -= inside.accesses;
      rows.push_back(outside);
      rows.push_back(inside);
      // Only the first entry phase with a transfer is compared with the bus bound.
      if (!transfer) transfer = {first, last + 1};
    } else {
      rows.push_back(span(phase.title, phase.first, phase.end));
    }
  }

  std::printf("\nBoot cost of %s on the default board (emulated CPU): %s, HidDeviceFlag 0x%02x\n",
              path.c_str(), sim::StatusName(result.status).c_str(), result.FlagAfter());
  std::printf("  %-40s %12s %7s %9s\n", "phase", "time", "share", "accesses");
  sim::Picoseconds accounted = 0;
  for (const Row &row : rows) {
    accounted += row.time;
    std::printf("  %-40s %9.3f us %6.1f%% %9zu\n", row.what.c_str(), Us(row.time),
                100.0 * static_cast<double>(row.time) / static_cast<double>(total), row.accesses);
  }
  std::printf("  %-40s %9.3f us %6.1f%% %9zu\n", "total, entry to return", Us(total), 100.0, t.size());
  // Rows sum to the total only if the phases cover everything from entry to return. The remainder
  // is printed.
  if (accounted != total) std::printf("  (%.3f us fall in no phase)\n", Us(total - accounted));

  // "other" collects flags, CLI, STI, service calls, CPUID and port writes. PortRead is printed as
  // PM-timer reads.
  std::size_t memoryReads = 0, memoryWrites = 0, portReads = 0, tscReads = 0, pauses = 0, other = 0;
  for (const sim::Access &a : t) {
    switch (a.op) {
      case sim::Op::Read: ++memoryReads; break;
      case sim::Op::Write: ++memoryWrites; break;
      case sim::Op::PortRead: ++portReads; break;
      case sim::Op::Tsc: ++tscReads; break;
      case sim::Op::Pause: ++pauses; break;
      default: ++other; break;
    }
  }
  std::printf("Accesses: %zu, of which %zu reach a device (%zu memory-mapped reads, %zu writes, "
              "%zu PM-timer reads);\n  besides: %zu TSC reads, %zu pauses, %zu flag, interrupt and "
              "service events\n",
              t.size(), memoryReads + memoryWrites + portReads, memoryReads, memoryWrites, portReads,
              tscReads, pauses, other);

  sim::I2cController *controller = sim::ControllerModel(platform, sim::kHidDeviceController);
  if (!transfer || controller == nullptr) {
    std::printf("No transfer on controller %u: no bound to compare with\n", sim::kHidDeviceController);
    return 1;
  }
  controller->Sync();
  const BusBound bus = BoundFromCounts(t, transfer->first, transfer->second, controller->setup());
  // 364 ticks × kSecond / kPmTimerHz. Multiplying before the integer division keeps the truncation
  // to less than one unit instead of 364 of them.
  const sim::Picoseconds window = kCalibrationTicks * sim::kSecond / sim::kPmTimerHz;
  const sim::Picoseconds bound = window + bus.total;
  // Whole input clocks in a duration, truncated.
  const auto clocks = [&](sim::Picoseconds time) { return static_cast<unsigned>(time / bus.clock); };

  std::printf("\nLower bound: %.3f us\n", Us(bound));
  std::printf("  calibration window %10.3f us  %u PM-timer ticks at %.6f MHz\n", Us(window),
              kCalibrationTicks, static_cast<double>(sim::kPmTimerHz) / 1e6);
  std::printf("  bus                %10.3f us  START, %u bit periods, repeated START, STOP, as the\n"
              "%34s controller model times the programmed counts at %.1f MHz:\n"
              "%34s SCL high %.3f us = %u clocks (HCNT %u + IC_FS_SPKLEN %u + 7),\n"
              "%34s SCL low %.3f us = %u clocks (LCNT %u + 1)\n",
              Us(bus.total), kBits, "", static_cast<double>(controller->setup().clockHz) / 1e6, "", Us(bus.high),
              clocks(bus.high), bus.hcnt, bus.spikeLength, "", Us(bus.low), clocks(bus.low), bus.lcnt);
  std::printf("  (the naive %u x (HCNT + LCNT) clocks: %.3f us)\n", kBits, Us(bus.naive));
  // Empty when the controller record kept no bus symbols.
  const auto &symbols = controller->record().Symbols();
  if (!symbols.empty()) {
    std::printf("  bus as the run drove it: %.3f us from START to STOP: %s\n",
                Us(symbols.back().end - symbols.front().begin), sim::DescribeBytes(symbols).c_str());
  }
  // A ratio above 1 is time spent beyond the hardware's floor. The last figure compares the
  // transfer's measured span with the modelled bus time.
  std::printf("\nBoot cost / lower bound: %.4f (%+.3f us against the bound; the transfer %+.3f us against the bus)\n",
              static_cast<double>(total) / static_cast<double>(bound), UsBetween(bound, total),
              UsBetween(bus.total, begins(transfer->second) - begins(transfer->first)));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const char *const usage =
      "usage: boot-cost-bench [IMAGE]\n"
      "  the image's size by section against its budget, and its simulated boot cost on the\n"
      "  default board against the least time the hardware allows\n"
      "  IMAGE  the image, with its linker map beside it (default: " HIDPROBE_IMAGE_DIR
      "/" HIDPROBE_VARIANT ".efi)\n";
  // Accepts one positional argument that does not start with '-'. Anything else prints the usage
  // and yields status 2.
  if (const auto status = HelpOrRefusal(argc, argv, usage, [](int index, const char *argument) {
        return index == 1 && argument[0] != '-';
      })) {
    return *status;
  }
  const std::string path = argc > 1 ? argv[1] : HIDPROBE_IMAGE_DIR "/" HIDPROBE_VARIANT ".efi";
  try {
    ReportSize(path);
    return ReportBootCost(path);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "boot-cost-bench: %s\n", error.what());
    return 2;
  }
}
