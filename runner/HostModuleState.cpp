#include "runner/HostModuleState.h"

#include <cstring>
#include <vector>

#include "ModulePointers.h"
#include "pci/ControllerResolution.h"
#include "probe/ProbeTable.h"
#include "startup/HobList.h"

namespace runner {
namespace {

std::vector<ProbeEntry> TableAsLoaded() {
  std::vector<ProbeEntry> table;
  for (const ProbeEntry *entry = ProbeTable;; ++entry) {
    table.push_back(*entry);
    if (entry->ControllerIndex == ProbeTableEnd) return table;
  }
}

// Taken before any run: the table is constant-initialised data.
const std::vector<ProbeEntry> probeTableAtLoad = TableAsLoaded();

}  // namespace

const std::vector<ProbeEntry> &ProbeTableAtLoad() { return probeTableAtLoad; }

void ResetHostModuleState() {
  SystemTable = nullptr;
  BootServices = nullptr;
  HubSeries = HubSeriesUnknown;
  HobList = nullptr;
  std::memcpy(ProbeTable, probeTableAtLoad.data(), probeTableAtLoad.size() * sizeof(ProbeEntry));
}

}  // namespace runner
