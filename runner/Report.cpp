#include "runner/Report.h"

#include <cstdio>

#include "sim/Firmware.h"
#include "sim/PmTimer.h"

namespace runner {
namespace {

std::string Format(const char *format, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

const char *ConfigRegisterName(unsigned offset, unsigned width) {
  switch (offset) {
    case 0x00: return "Vendor ID";
    case 0x02: return "Device ID";
    case 0x04: return "Command";
    case 0x10: return "BAR0[31:0]";
    case 0x14: return "BAR0[63:32]";
    case 0x84: return width == 1 ? "PMCSR[7:0]" : "PMCSR";
    default: return "register";
  }
}

std::string DescribeConfigAccess(const sim::Access &a) {
  const std::uint64_t offset = a.address - sim::kEcamBase;
  const unsigned device = (offset >> 15) & 0x1F, function = (offset >> 12) & 7;
  const unsigned reg = offset & 0xFFF;
  return Format("00:%02x.%u %-5s %-11s %s 0x%0*llx", device, function,
                a.op == sim::Op::Read ? "read" : "write", ConfigRegisterName(reg, a.width),
                a.op == sim::Op::Read ? "->" : "<-", a.width * 2,
                static_cast<unsigned long long>(a.value));
}

bool IsEcam(const sim::Access &a) {
  return (a.op == sim::Op::Read || a.op == sim::Op::Write) && a.address >= sim::kEcamBase &&
         a.address - sim::kEcamBase < sim::kEcamSize;
}

bool InCalibrationWindow(sim::Op op) {
  switch (op) {
    case sim::Op::Flags: case sim::Op::Cli: case sim::Op::Sti:
    case sim::Op::PortRead: case sim::Op::Tsc: case sim::Op::Pause:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string DescribeCalibration(const std::vector<sim::Access> &entries, std::size_t *end) {
  std::size_t count = 0;
  std::vector<std::uint32_t> readings;
  while (count < entries.size() && InCalibrationWindow(entries[count].op)) {
    if (entries[count].op == sim::Op::PortRead) readings.push_back(static_cast<std::uint32_t>(entries[count].value));
    ++count;
  }
  *end = count;
  if (readings.empty()) return "calibration window skipped: the probe began without reading the PM timer";

  const double us = static_cast<double>(entries[count - 1].time - entries[0].time) / sim::kMicrosecond;
  const std::uint32_t ticks = sim::PmTicksBetween(readings.front(), readings.back());
  if (ticks >= 364) {
    return Format("calibration window: %u PM-timer ticks waited in %.3f us (%zu readings, 0x%06x -> 0x%06x)",
                  ticks, us, readings.size(), readings.front() & 0xFFFFFF,
                  readings.back() & 0xFFFFFF);
  }
  std::size_t unchanged = 0;
  while (unchanged + 1 < readings.size() &&
         readings[readings.size() - 2 - unchanged] == readings.back()) {
    ++unchanged;
  }
  return Format("calibration window: the PM timer stopped at 0x%08x after %u ticks, ended after "
                "%zu unchanged readings in %.3f us (%zu readings)",
                readings.back(), ticks, unchanged, us, readings.size());
}

std::vector<std::string> Narrate(const sim::Platform &platform) {
  std::vector<std::string> lines;
  const auto &entries = platform.trace().Entries();
  std::size_t first = 0;
  lines.push_back(Format("%9.3fus  %s", 0.0, DescribeCalibration(entries, &first).c_str()));
  for (std::size_t i = first; i < entries.size(); ++i) {
    const sim::Access &a = entries[i];
    const double us = static_cast<double>(a.time) / sim::kMicrosecond;
    if (a.op == sim::Op::Service) {
      const bool locate = a.address == sim::SlotOffset(sim::kLocateProtocolSlot);
      lines.push_back(Format("%9.3fus  %s -> %s", us,
                             locate ? "LocateProtocol(settings protocol)" : "boot service",
                             sim::StatusName(a.value).c_str()));
    } else if (IsEcam(a)) {
      lines.push_back(Format("%9.3fus  %s", us, DescribeConfigAccess(a).c_str()));
    } else {
      lines.push_back(Format("%9.3fus  %s", us, sim::Describe(a).c_str()));
    }
  }
  return lines;
}

std::vector<std::string> Summarise(const sim::Platform &platform, const RunResult &result) {
  std::vector<std::string> lines;
  if (result.returned) {
    lines.push_back("status         " + sim::StatusName(result.status));
  } else {
    lines.push_back("run stopped    " + result.failure);
  }
  lines.push_back(Format("HidDeviceFlag  0x%02x -> 0x%02x%s", result.FlagBefore(), result.FlagAfter(),
                         result.FlagBefore() == result.FlagAfter() ? " (untouched)" : " (cleared)"));
  const auto others = result.OtherSettingsBytesChanged();
  lines.push_back(others.empty() ? "settings block no other byte changed"
                                 : Format("settings block %zu other bytes changed", others.size()));
  lines.push_back(Format("interrupts     %s at entry, %s at return",
                         result.interruptsEnabledAtEntry ? "enabled" : "masked",
                         result.interruptsEnabledAtReturn ? "enabled" : "masked"));
  lines.push_back(Format("simulated time %.3f us, %zu accesses",
                         static_cast<double>(platform.clock().Now()) / sim::kMicrosecond,
                         platform.trace().Entries().size() + platform.trace().Dropped()));
  return lines;
}

}  // namespace runner
