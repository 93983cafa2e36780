// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "runner/PlatformRules.h"

#include <cstdio>

#include "sim/Platform.h"

namespace runner {
namespace {
// Each ECAM bus spans 1 MiB: 32 devices of 8 functions, with 4 KiB of registers each. The address
// limit is the bound that bus 0 must end at or below.
constexpr std::uint64_t kEcamBusBytes = 1 << 20, kAddressLimit = 1ULL << 36;

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}
}  // namespace

bool PmTimerPortUsable(const sim::PlatformValues &values) { return values.pmTimerPort % 4 == 0; }

PlatformClash ClashWithPlatform(const sim::PlatformValues &values, const sim::Platform &platform,
                                std::uint64_t address) {
  if (sim::InEcam(values, address)) return PlatformClash::Ecam;
  if (sim::InMirrorArea(values, address)) return PlatformClash::MirrorArea;
  // Unsigned subtraction lets one comparison test loadedImageBase <= address < loadedImageEnd. An
  // address below the base wraps to a huge difference and fails.
  if (address - platform.loadedImageBase < platform.loadedImageEnd - platform.loadedImageBase) {
    return PlatformClash::DriverImage;
  }
  return PlatformClash::None;
}

std::string WhyPlatformUnusable(const sim::PlatformValues &v) {
  if (v.ecamBase == 0) return "ECAM base is 0";
  if (v.ecamBase % kEcamBusBytes != 0) return "ECAM base " + Hex(v.ecamBase) + " is not 1 MiB-aligned";
  // Bus 0 may end exactly at 2^36. Base 0xFFFF00000 plus 0x100000 is 0x1000000000, which passes;
  // any higher aligned base is refused.
  if (v.ecamBase + kEcamBusBytes > kAddressLimit) {
    return "ECAM base " + Hex(v.ecamBase) + " puts bus 0 past 2^36, beyond some processors' reach";
  }
  if (v.ecamSize < kEcamBusBytes) return "ECAM size " + Hex(v.ecamSize) + " holds less than bus 0";
  if (!PmTimerPortUsable(v)) return "PM timer port " + Hex(v.pmTimerPort) + " is not dword-aligned";
  return {};
}

}  // namespace runner
