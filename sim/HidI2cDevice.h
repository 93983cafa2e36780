// SPDX-License-Identifier: BSD-2-Clause-Patent
// A HID-over-I2C device as the probe meets it: the master writes a two-byte
// register address, low byte first, and after a repeated start reads from that
// register. The HID descriptor register returns the 30-byte HID descriptor.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/I2cBus.h"

namespace sim {

constexpr std::size_t kHidDescriptorLength = 30;
using HidDescriptor = std::array<std::uint8_t, kHidDescriptorLength>;

// A touch device's descriptor: wHIDDescLength 30, bcdVersion 1.00, a 338-byte
// report descriptor, registers 2 to 6, the model's own vendor ID.
HidDescriptor DefaultHidDescriptor();

class HidI2cDevice : public I2cTarget {
 public:
  enum class StopMode : std::uint8_t {
    LetGo,      // stops driving the bus: no acknowledge, reads return 0xFF
    HoldClock,  // holds SCL low for good (clock stretching that never ends)
  };

  HidDescriptor descriptor = DefaultHidDescriptor();
  std::uint16_t descriptorRegister = 0x0001;
  // The device stops after this many data bytes, written or read, in its life.
  std::optional<unsigned> stopAfterBytes;
  StopMode stopMode = StopMode::LetGo;

  bool Addressed(bool read) override;
  bool Written(std::uint8_t byte) override;
  std::uint8_t Read() override;
  void Stopped() override;
  bool HoldsClock() const override;

  unsigned BytesTransferred() const { return bytes_; }
  // Every byte written to the device, in order.
  const std::vector<std::uint8_t> &Received() const { return received_; }

 private:
  bool Gone() const { return stopAfterBytes && bytes_ >= *stopAfterBytes; }

  std::vector<std::uint8_t> written_;  // this transaction's register address
  std::vector<std::uint8_t> received_;
  unsigned bytes_ = 0;
  unsigned readOffset_ = 0;
};

}  // namespace sim
