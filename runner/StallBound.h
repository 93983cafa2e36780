// SPDX-License-Identifier: BSD-2-Clause-Patent
// How long the driver may hold the boot on a given platform, in simulated
// time, whatever its hardware does: derived from the driver's own bounds (the
// calibration window's reading limit, TransferDeadlineTicks at the platform's
// counter rate, CounterStillReadings, DisableWaitPolls) and the platform's
// access costs.
#pragma once

#include <cstddef>

#include "sim/Platform.h"

namespace runner {

struct StallBound {
  sim::Picoseconds calibration;  // the window, however the PM timer behaves
  sim::Picoseconds fixed;        // settings lookup, preparation, restore
  sim::Picoseconds perEntry;     // one probe entry: deadline, last passes, disable wait
  sim::Picoseconds deadline;     // TransferDeadlineTicks at the platform's counter rate

  sim::Picoseconds Total(std::size_t entries) const {
    return calibration + fixed + perEntry * entries;
  }
};

StallBound StallBoundFor(const sim::Platform &platform);

}  // namespace runner
