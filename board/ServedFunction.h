// SPDX-License-Identifier: BSD-2-Clause-Patent
// One PCI function served through one proxy socket: its configuration
// accesses reach the case's sim::PciFunction, its BAR accesses the window
// behind BAR0 as the function decodes it (in D0 with Memory Space Enable
// set), each once, of its width, logged as it is served. Its INTx line
// follows the controller model's interrupt output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "board/AccessLog.h"
#include "board/BoardCase.h"
#include "board/ConfigurationWatch.h"
#include "board/ProxyChannel.h"
#include "sim/Pci.h"
#include "sim/Platform.h"

namespace board {

struct FunctionCounts {
  std::size_t beforeReset = 0;  // QEMU's own accesses as it starts: its BAR sizing
  std::size_t config = 0;       // the guest's
  std::size_t registers = 0;    // the guest's, inside a BAR
  std::size_t unclaimed = 0;    // of those, where the function decodes nothing
  std::size_t interrupts = 0;   // times the line was asserted
};

class ServedFunction {
 public:
  // `model`: the case's platform, built for this function alone.
  ServedFunction(FunctionPlace place, int socket, std::unique_ptr<sim::Platform> model)
      : place_(place), channel_(socket), model_(std::move(model)) {}
  ~ServedFunction();
  ServedFunction(const ServedFunction &) = delete;
  ServedFunction &operator=(const ServedFunction &) = delete;

  FunctionPlace Place() const { return place_; }
  // The case's platform the function lives in. Each served function has one
  // of its own: QEMU resets each proxy on its own socket, and a reset must
  // leave the other functions, their controllers, buses and devices, as the
  // guest left them.
  sim::Platform &Model() const { return *model_; }
  sim::PciFunction &Function() const { return *model_->pci.Find(place_.device, place_.function); }
  ProxyChannel &Channel() { return channel_; }
  bool Open() const { return open_; }
  void Close() { open_ = false; }

  // `guest`: the machine has been reset since QEMU started, so the access is
  // the guest's and not QEMU's start-up sizing.
  std::uint64_t ReadConfig(sim::PciFunction &function, const proxy::ConfigAccess &access,
                           sim::Picoseconds at, bool guest, AccessLog &log);
  void WriteConfig(sim::PciFunction &function, const proxy::ConfigAccess &access, sim::Picoseconds at,
                   bool guest, AccessLog &log);
  std::uint64_t ReadBar(sim::PciFunction &function, const proxy::BarAccess &access, sim::Picoseconds at,
                        bool guest, AccessLog &log);
  void WriteBar(sim::PciFunction &function, const proxy::BarAccess &access, sim::Picoseconds at,
                bool guest, AccessLog &log);

  // Takes the eventfds QEMU hands over (assert, resample), closing older ones.
  void SetInterruptFds(int assert, int resample);
  int ResampleFd() const { return resample_; }
  // Brings the line to what the function shows now; asserts it again when the
  // guest's end of interrupt finds it still asserted (`resampled`).
  void UpdateInterrupt(sim::PciFunction &function, sim::Picoseconds at, bool resampled, AccessLog &log);

  // The function was reset: `model` is the case's platform anew, as power-on
  // and the platform's firmware leave it, and the configuration is found anew.
  void Reset(std::unique_ptr<sim::Platform> model);

  const FunctionCounts &Counts() const { return counts_; }
  const ConfigurationWatch &Watch() const { return watch_; }

 private:
  void Count(bool guest, std::size_t &counter);
  void Signal();

  FunctionPlace place_;
  ProxyChannel channel_;
  std::unique_ptr<sim::Platform> model_;
  bool open_ = true;
  int assert_ = -1, resample_ = -1;
  bool line_ = false;
  ConfigurationWatch watch_;
  FunctionCounts counts_;
};

// Whether `function` drives its INTx line now: a controller out of reset
// whose interrupt status (raw status and mask) is not 0, in D0, with
// interrupts not disabled in Command.
bool InterruptAsserted(sim::PciFunction &function);

}  // namespace board
