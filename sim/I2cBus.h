// SPDX-License-Identifier: BSD-2-Clause-Patent
// The I2C bus behind a controller model: the targets on it, by address, and a
// record of what the controller drove on it (line levels with their times, and
// the conditions and bytes they make up) and of the controller's own state
// beside it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/Clock.h"

namespace sim {

// A device on the bus as the master sees it. The controller model calls these
// in bus order; a target answers for the SDA bits it drives.
class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  // START or repeated START, then this target's address with the direction.
  // Returns whether it acknowledges.
  virtual bool Addressed(bool read) = 0;
  // A byte the master wrote; returns whether the target acknowledges it.
  virtual bool Written(std::uint8_t byte) = 0;
  // The next byte the target puts on SDA in a read.
  virtual std::uint8_t Read() = 0;
  // The master's answer to the byte just read; a NACK ends the read.
  virtual void Acknowledged(bool /*ack*/) {}
  // STOP on the bus.
  virtual void Stopped() {}
  // True while the target stretches the clock, holding SCL low between bytes.
  virtual bool HoldsClock() const { return false; }
};

// 7-bit addresses; an address with no target is not acknowledged.
class I2cBus {
 public:
  void Attach(std::uint8_t address, std::shared_ptr<I2cTarget> target) {
    targets_[address & 0x7F] = std::move(target);
  }
  void Detach(std::uint8_t address) { targets_.erase(address & 0x7F); }
  I2cTarget *Find(std::uint8_t address) const {
    auto it = targets_.find(address & 0x7F);
    return it == targets_.end() ? nullptr : it->second.get();
  }
  // The addresses that answer, lowest first.
  std::vector<std::uint8_t> Addresses() const {
    std::vector<std::uint8_t> addresses;
    for (const auto &[address, target] : targets_) addresses.push_back(address);
    return addresses;
  }

 private:
  std::map<std::uint8_t, std::shared_ptr<I2cTarget>> targets_;
};

// SCL and SDA right after a change (both high when the bus is free).
struct I2cLines {
  Picoseconds time;
  bool scl;
  bool sda;

  bool operator==(const I2cLines &) const = default;
};

// What the controller shows right after a change: held in reset or not,
// IC_ENABLE bit 0 as last written, IC_ENABLE_STATUS bit 0 (the controller's
// own view, which lags) and IC_STATUS.ACTIVITY. Before the first entry, all
// are clear.
struct I2cControllerLevels {
  Picoseconds time;
  bool inReset;
  bool enable;
  bool enableStatus;
  bool activity;

  bool operator==(const I2cControllerLevels &) const = default;
};

enum class I2cSymbolKind : std::uint8_t { Start, RepeatedStart, Address, Data, Stop };

// One condition or one byte with its ninth bit. `begin` is its first edge (for
// a byte, the SCL fall that opens its first bit) and `end` its last (the SCL
// fall that closes the ninth bit; for STOP, SDA rising).
struct I2cSymbol {
  I2cSymbolKind kind;
  Picoseconds begin;
  Picoseconds end;
  std::uint8_t value = 0;     // the address byte with R/W in bit 0, or the data
  bool acknowledged = false;  // ninth bit low
  bool fromTarget = false;    // data driven by the target (a read)

  bool operator==(const I2cSymbol &) const = default;
};

std::string Describe(const I2cSymbol &symbol);
// "S 10W+ 01+ 00+ Sr 10R+ 1e+ ... 00- P": conditions, addresses with their
// direction, data bytes, + for ACK and - for NACK.
std::string DescribeBytes(const std::vector<I2cSymbol> &symbols);

class I2cBusRecord {
 public:
  // Appends the levels if either changed.
  void Drive(Picoseconds time, bool scl, bool sda);
  void Add(const I2cSymbol &symbol) { symbols_.push_back(symbol); }
  // Appends the controller's levels if any changed.
  void Show(const I2cControllerLevels &levels);
  void Clear() { lines_.clear(); symbols_.clear(); controller_.clear(); }

  const std::vector<I2cLines> &Lines() const { return lines_; }
  const std::vector<I2cControllerLevels> &ControllerLevels() const { return controller_; }
  const std::vector<I2cSymbol> &Symbols() const { return symbols_; }
  bool Scl() const { return lines_.empty() || lines_.back().scl; }
  bool Sda() const { return lines_.empty() || lines_.back().sda; }

 private:
  std::vector<I2cLines> lines_;
  std::vector<I2cSymbol> symbols_;
  std::vector<I2cControllerLevels> controller_;
};

}  // namespace sim
