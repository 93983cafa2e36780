// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the board's account of the driver and the image runner's must agree
// on. Both run the same image on the same case, and every device access the
// driver makes is the same but for what real time decides on the board: how
// often a status read finds the controller where it was, whether a wait's
// first read already finds what it waits for (a socket round trip to the
// server takes longer than the controller takes to come up), and how far the
// driver's command queue runs ahead of the bus (the image runner's driver is
// thousands of times faster than the bus; the board's slower than a byte).
// A run's accesses to the served functions reduce to steps:
//  - every other access, configuration or register, in order, with its
//    address, width and value;
//  - consecutive reads of IC_ENABLE_STATUS, a wait for the controller to come
//    up or to go off, as one read with the value that ended the wait;
//  - the transfer loop's status reads (IC_STATUS, IC_INTR_STAT,
//    IC_RAW_INTR_STAT) left out: their values are the bus's progress at the
//    moment of the read; what the driver did with them shows in the accesses
//    that follow. Only while the controller is enabled, from the write that
//    sets IC_ENABLE bit 0 to the write that clears it: a status read before
//    or after the transfer is an access like any other;
//  - the loop's IC_DATA_CMD accesses as one step: the commands written and
//    the bytes received, each in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/PlatformValues.h"
#include "sim/Trace.h"

namespace board {

struct ComparedStep {
  enum class Kind : std::uint8_t {
    Access,  // compared whole but for its time
    Wait,    // `access` is the read that ended it, after `reads` reads in all
    Data,    // the loop's IC_DATA_CMD accesses, at `access` (its first)
  };
  Kind kind = Kind::Access;
  sim::Access access{};
  std::size_t reads = 1;
  std::vector<std::uint64_t> commands;  // written, in order
  std::vector<std::uint64_t> bytes;     // read, in order
};

// Reduces a run's accesses to the served functions, given one at a time in
// the order made.
class ComparedSequence {
 public:
  // `values`: where the board has ECAM, which carries configuration accesses.
  explicit ComparedSequence(const sim::PlatformValues &values) : values_(values) {}
  void Add(const sim::Access &access);
  // The steps; `statusReads` counts the loop's status reads left out.
  const std::vector<ComparedStep> &Steps() const { return steps_; }
  std::size_t StatusReads() const { return statusReads_; }

 private:
  sim::PlatformValues values_;
  std::vector<ComparedStep> steps_;
  std::size_t statusReads_ = 0;
  bool inData_ = false;  // the last step is Data and nothing has followed it
  std::set<std::uint64_t> enabledWindows_;  // register windows whose controller is enabled
};

// A step for a person: the access without its time, a wait with its reads,
// the data with its commands and bytes.
std::string Describe(const ComparedStep &step);

struct StepDifference {
  std::size_t index;  // the first step that differs (or the shorter one's end)
  std::string why;
};

// Where two reductions part, or nothing when they agree. Commands agree when
// equal, or, where the transfer ended by an abort (a read of IC_CLR_TX_ABRT
// before the disable), when one list begins the other: the driver queues
// until it sees the abort.
std::optional<StepDifference> FirstDifference(const std::vector<ComparedStep> &board,
                                              const std::vector<ComparedStep> &runner);

}  // namespace board
