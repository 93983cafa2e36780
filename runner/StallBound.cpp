// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "runner/StallBound.h"

#include "i2c/I2cWriteRead.h"
#include "startup/CalibrationWindow.h"

namespace runner {

namespace {
// Counter ticks as simulated time, rounded up.
sim::Picoseconds TicksAsTime(unsigned __int128 ticks, std::uint64_t hz) {
  return static_cast<sim::Picoseconds>((ticks * sim::kSecond + hz - 1) / hz);
}
}  // namespace

// Counted access by access from what the driver makes on its longest path:
// - the window: RFLAGS, CLI, the start reading and the counter, then at most
//   PmTimerMaxReadings readings with a PAUSE between each two, the counter
//   and the flag put back;
// - the settings lookup, the twelve operations of the preparation (eight
//   reads, eight writes) and the four writes of the restore; the two CPUIDs
//   of the processor's address width, asked once a run;
// - an entry: the mirror, hub, Vendor ID, two BAR0, Command and PMCSR reads,
//   the two reset-control writes, the two IC_CON reads and the nine set-up
//   accesses (two reads, seven writes), the counter read that sets the
//   deadline; then polling until a counter read ends it: at most the
//   deadline and one tick after it was set plus one pass of the loop that
//   began before (five reads, a write, a counter read) for a counter that
//   runs; a counter that stops before the deadline adds at most
//   CounterStillReadings passes, one that goes back ends the next pass. Then
//   the abort's clearing read and the disable sequence: a read, a write and
//   at most DisableWaitPolls status reads.
StallBound StallBoundFor(const sim::Platform &platform) {
  const sim::Timing &t = platform.timing;
  const std::uint64_t hz = platform.tscHz > 0 ? platform.tscHz : 1;
  StallBound bound{};
  bound.calibration = t.flags + 2 * t.interruptFlag + 2 * t.tsc +
                      (std::uint64_t{PmTimerMaxReadings} + 1) * t.portRead +
                      std::uint64_t{PmTimerMaxReadings} * t.pause;
  bound.fixed = t.service + 8 * t.deviceRead + 12 * t.deviceWrite + 2 * t.cpuid;
  bound.deadline = TicksAsTime(TransferDeadlineTicks, hz);
  const std::uint64_t passes = 1 + std::uint64_t{CounterStillReadings};
  const std::uint64_t reads = 7 + 2 + 2 + 5 * passes + 1 + 1 + std::uint64_t{DisableWaitPolls};
  const std::uint64_t writes = 2 + 7 + passes + 1;
  bound.perEntry = bound.deadline + TicksAsTime(1, hz) + reads * t.deviceRead +
                   writes * t.deviceWrite + (1 + passes) * t.tsc;
  return bound;
}

}  // namespace runner
