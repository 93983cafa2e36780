// SPDX-License-Identifier: BSD-2-Clause-Patent
// The bus a controller model drove, as a logic analyser shows it: a Value
// Change Dump of SCL and SDA (with the controller's enable, enable-status and
// activity bits beside them) for a waveform viewer or a protocol decoder, and
// the timing read back from those levels.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/Clock.h"
#include "sim/I2cBus.h"
#include "sim/I2cController.h"
#include "sim/Platform.h"

namespace runner {

// The record as VCD text: signals scl, sda, in_reset, ic_enable,
// ic_enable_status and activity, at absolute simulated time (as the access trace has it), from
// 10 us before the first change to 10 us after the last. The timescale is the
// coarsest of 1 ns, 100 ps, 10 ps and 1 ps that keeps every change at its
// exact time: viewers and decoders that sample at the timescale then get the
// fewest samples.
std::string I2cVcd(const sim::I2cBusRecord &record, const std::string &comment);

// One transfer as the record shows it, from an enabling write of IC_ENABLE to
// the next: the driver's writes that set and cleared bit 0, the moment
// IC_ENABLE_STATUS followed, the controller's return into reset, and the first
// START and the last STOP on the lines in between.
struct TransferTiming {
  sim::Picoseconds enabled = 0;
  std::optional<sim::Picoseconds> disabled;       // by a write, not by reset
  std::optional<sim::Picoseconds> statusCleared;  // the first fall after enabling
  std::optional<sim::Picoseconds> reset;
  std::optional<sim::Picoseconds> start;
  std::optional<sim::Picoseconds> stop;
  bool letGoInReset = false;  // the bus was still owned when reset let go of it
};

struct BusTiming {
  std::vector<TransferTiming> transfers;
  // The most common SCL high and low times on the lines (0 if SCL never
  // pulsed): the programmed clock, leaving out stretched periods.
  sim::Picoseconds sclHigh = 0;
  sim::Picoseconds sclLow = 0;
};

BusTiming MeasureBus(const sim::I2cBusRecord &record);

// The report's lines for one controller's bus: per transfer, the bus time and
// SCL frequency the waveform shows, next to the driver's enable-to-disable
// time.
std::vector<std::string> DescribeBusTiming(unsigned controller, const BusTiming &timing);

// Controller `index`'s model on the board, brought up to the platform's clock
// so that its record is complete; null where the board has none.
sim::I2cController *SyncedController(const sim::Platform &platform, unsigned index);

// The controller the run enabled first: the one the walk probed first.
std::optional<unsigned> FirstControllerEnabled(const sim::Platform &platform);

// DescribeBusTiming for every controller that was enabled.
std::vector<std::string> DescribeBusTimings(const sim::Platform &platform);

}  // namespace runner
