#include "runner/Report.h"

#include <cstdio>

#include "sim/Firmware.h"
#include "sim/I2cBoard.h"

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

}  // namespace

std::vector<std::string> Narrate(const sim::Platform &platform) {
  std::vector<std::string> lines;
  for (const sim::Access &a : platform.trace().Entries()) {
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
  for (const std::string &line : sim::DescribeI2cBuses(platform)) lines.push_back(line);
  return lines;
}

}  // namespace runner
