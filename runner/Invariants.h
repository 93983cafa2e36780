// SPDX-License-Identifier: BSD-2-Clause-Patent
// What must hold after every run of the driver, whatever the platform did:
// the run returned within its stall bound, the interrupt flag and the
// prepared controller are as they were found, every controller taken out of
// reset went back into it, nothing was written outside what the driver owns,
// every store through a register window fell in the window that the entry's
// own function decoded, and the status and HidDeviceFlag agree with what the
// hardware showed.
//
// The checker knows the driver only by what it did to the platform (the
// trace, the models' state, the I2C bus records) and by the run's result; it
// works out on its own whether each probe entry succeeded, from the bytes the
// driver read and the status bits it saw, instead of trusting the status.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/Target.h"
#include "sim/Platform.h"

namespace runner {

enum class Invariant : std::uint8_t {
  TraceComplete,       // the trace holds every access, so the rest can be checked
  Returned,            // DriverEntry came back
  WithinStallBound,    // ... within the simulated time the bounds allow
  InterruptFlag,       // IF as at entry
  PreparedController,  // PMCSR low byte, Command and BAR0 halves as found
  ResetControl,        // every controller released from reset is back in it
  DeviceAccess,        // device writes only where allowed, through a window
                       // only as its function decodes it; none before the
                       // settings lookup or after it failed
  MemoryWrites,        // stores only to HidDeviceFlag, descriptors, module data
  ProbeTable,          // descriptors hold what was read; nothing else changed
  Status,              // the status and the walk agree with the hardware
  DeviceFlag,          // HidDeviceFlag cleared once per failing entry, else kept
};

const char *InvariantName(Invariant invariant);
std::vector<Invariant> AllInvariants();

struct Violation {
  Invariant invariant;
  std::string detail;
};

// What the checker needs of the platform as the driver finds it: taken
// before the run.
struct PlatformAtStart {
  // The prepared controller's PMCSR low byte, Command, BAR0 halves; none when
  // no function answers there.
  struct Saved {
    std::uint8_t pmcsrLow;
    std::uint16_t command;
    std::uint32_t bar0Low, bar0High;
  };
  std::optional<Saved> prepared;
  // Each I2C controller model's reset-control register, by controller index.
  std::array<std::optional<std::uint32_t>, 8> resetControl{};
  // Each I2C controller's configuration space as found, by controller index:
  // replaying the run's configuration writes on it tells which window the
  // function decoded at each store.
  std::array<std::optional<sim::PciFunction>, 8> configuration{};
};

PlatformAtStart ObserveAtStart(sim::Platform &platform);

// Every invariant that the run broke, each with what was seen.
std::vector<Violation> CheckInvariants(const PlatformAtStart &atStart, sim::Platform &platform,
                                       const RunResult &result);

// One line per violation: "Invariant: detail".
std::string Describe(const std::vector<Violation> &violations);

}  // namespace runner
