// SPDX-License-Identifier: BSD-2-Clause-Patent
// Named faults of the hardware and firmware the driver meets, each a change to
// the default board through the models' knobs: the fault matrix that tests run
// every fault through, and the stall benchmark times.
#pragma once

#include <vector>

#include "sim/Platform.h"

namespace sim {

struct NamedFault {
  const char *name;
  const char *description;
  void (*apply)(Platform &platform);  // on the default board
};

const std::vector<NamedFault> &FaultMatrix();

}  // namespace sim
