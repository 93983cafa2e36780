// SPDX-License-Identifier: BSD-2-Clause-Patent
// A serial memory on the bus, of the kind with 256 bytes and a one-byte word
// address: a write's first byte sets the address and the bytes after it are
// stored from there; a read returns the bytes from the address on; the
// address counts up with every byte and wraps at the end. It takes a write at
// once (no write cycle to wait out), so a transfer of any length can write it
// and read it back: the bus limits a transaction's length, the memory does not.
#pragma once

#include <array>
#include <cstdint>

#include "sim/I2cBus.h"

namespace sim {

class I2cMemory : public I2cTarget {
 public:
  bool Addressed(bool read) override;
  bool Written(std::uint8_t byte) override;
  std::uint8_t Read() override;

  const std::array<std::uint8_t, 256> &Bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, 256> bytes_{};
  std::uint8_t address_ = 0;
  bool addressNext_ = false;  // the write's first byte is the word address
};

}  // namespace sim
