// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "runner/HostModuleState.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "ModulePointers.h"
#include "pci/ControllerResolution.h"
#include "probe/ProbeTable.h"
#include "startup/HobList.h"

namespace runner {
namespace {

// Taken before any run: the table is constant-initialised data.
const std::vector<ProbeEntry> probeTableAtLoad = ProbeTableNow();
// Every slot, terminators included: a run's patch may reach past the first
// terminator, and the next run must not find it there.
const std::vector<ProbeEntry> slotsAtLoad(ProbeTable, ProbeTable + ProbeTableSlots);

}  // namespace

std::vector<ProbeEntry> ProbeTableNow() {
  std::vector<ProbeEntry> table;
  for (UINT8 slot = 0; slot < ProbeTableSlots; ++slot) {
    table.push_back(ProbeTable[slot]);
    if (ProbeTable[slot].ControllerIndex == ProbeTableEnd) break;
  }
  return table;
}

const std::vector<ProbeEntry> &ProbeTableAtLoad() { return probeTableAtLoad; }

void ResetHostModuleState(const std::map<std::size_t, std::uint8_t> &probeTablePatch,
                          const std::vector<std::uint8_t> &everySlot) {
  SystemTable = nullptr;
  BootServices = nullptr;
  HubSeries = HubSeriesUnknown;
  HobList = nullptr;
  std::memcpy(ProbeTable, slotsAtLoad.data(), slotsAtLoad.size() * sizeof(ProbeEntry));
  auto *bytes = reinterpret_cast<std::uint8_t *>(ProbeTable);
  if (!everySlot.empty()) {
    if (everySlot.size() != sizeof(ProbeEntry)) {
      throw std::runtime_error("an entry for every slot is not one entry's bytes");
    }
    for (std::size_t slot = 0; slot < ProbeTableSlots; ++slot) {
      std::memcpy(bytes + slot * sizeof(ProbeEntry), everySlot.data(), everySlot.size());
    }
  }
  // The host build's table is followed by no image file: a value's bytes past
  // it reach nothing here, as they reach nothing the image loads (its table
  // ends its data; the file's bytes after it are padding no loader places).
  for (const auto &[offset, byte] : probeTablePatch) {
    if (offset < ProbeTableSlots * sizeof(ProbeEntry)) bytes[offset] = byte;
  }
}

}  // namespace runner
