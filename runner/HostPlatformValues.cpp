// SPDX-License-Identifier: BSD-2-Clause-Patent
// Apart from the driver's headers, which declare these constant: the host
// build's definitions (generated with the build's settings) are writable.
#include "runner/HostPlatformValues.h"

#include <cstdint>

extern "C" {
extern std::uint64_t EcamBase;
extern std::uint32_t EcamSize;
extern std::uint16_t PmTimerPort;
extern std::uint32_t MirrorAreaBase;
extern std::uint32_t ProbeBarAddress;
extern std::uint16_t FsSclHighCount;
extern std::uint16_t FsSclLowCount;
extern std::uint32_t SdaHold;
}

namespace runner {
namespace {

sim::PlatformValues Now() {
  return {EcamBase,        EcamSize,       PmTimerPort,   MirrorAreaBase,
          ProbeBarAddress, FsSclHighCount, FsSclLowCount, SdaHold};
}

// Taken before any run changes them.
const sim::PlatformValues built = Now();

}  // namespace

const sim::PlatformValues &HostBuiltPlatformValues() { return built; }

void SetHostPlatformValues(const sim::PlatformValues &values) {
  EcamBase = values.ecamBase;
  EcamSize = values.ecamSize;
  PmTimerPort = values.pmTimerPort;
  MirrorAreaBase = values.mirrorAreaBase;
  ProbeBarAddress = values.probeBarAddress;
  FsSclHighCount = values.fsSclHighCount;
  FsSclLowCount = values.fsSclLowCount;
  SdaHold = values.sdaHold;
}

}  // namespace runner
