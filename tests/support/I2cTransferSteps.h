// SPDX-License-Identifier: BSD-2-Clause-Patent
// The register steps of one write-then-read transfer, replayed against a
// trace: each access the steps call for must be the next one in the trace, of
// its width and with its value, and the values the trace read decide which
// way the steps go, as they decide for the driver. What the steps imply (the
// status, the bytes stored) comes back for the test to compare with what the
// driver did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Uefi.h"
#include "sim/Trace.h"

namespace testsupport {

struct TransferCall {
  std::uint64_t registerBase;
  std::uint8_t targetAddress;
  std::vector<std::uint8_t> write;
  std::uint16_t readLength;
};

struct TransferReplay {
  bool followed = false;   // every access as the steps call for it
  std::string mismatch;    // the first difference, when not
  std::size_t end = 0;     // index just past the transfer's last access
  EFI_STATUS status = 0;   // what the steps return
  std::vector<std::uint8_t> stored;       // the bytes the steps store, in order
  std::vector<std::uint32_t> commands;    // IC_DATA_CMD writes
  std::uint64_t deadline = 0;
  bool enabledLeft = false;               // left enabled by the wait for enable
  unsigned disablePolls = 0;              // IC_ENABLE_STATUS reads on the way out
};

// `accesses`: memory accesses and counter reads, from `start` on (see
// TransferAccesses).
TransferReplay ReplayTransfer(const std::vector<sim::Access> &accesses, std::size_t start,
                              const TransferCall &call);

// The memory accesses and counter reads of a trace, in order.
std::vector<sim::Access> TransferAccesses(const sim::Trace &trace);

}  // namespace testsupport
