// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/HidI2cDevice.h"

namespace sim {

namespace {
void Put16(HidDescriptor &d, std::size_t offset, std::uint16_t value) {
  d[offset] = static_cast<std::uint8_t>(value);
  d[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
}  // namespace

HidDescriptor DefaultHidDescriptor() {
  HidDescriptor d{};
  Put16(d, 0, kHidDescriptorLength);  // wHIDDescLength
  Put16(d, 2, 0x0100);                // bcdVersion
  Put16(d, 4, 338);                   // wReportDescLength
  Put16(d, 6, 0x0002);                // wReportDescRegister
  Put16(d, 8, 0x0003);                // wInputRegister
  Put16(d, 10, 32);                   // wMaxInputLength
  Put16(d, 12, 0x0004);               // wOutputRegister
  Put16(d, 14, 0);                    // wMaxOutputLength
  Put16(d, 16, 0x0005);               // wCommandRegister
  Put16(d, 18, 0x0006);               // wDataRegister
  Put16(d, 20, 0x1E5A);               // wVendorID
  Put16(d, 22, 0x0A31);               // wProductID
  Put16(d, 24, 0x0102);               // wVersionID
  return d;                           // four reserved zero bytes
}

bool HidI2cDevice::Addressed(bool read) {
  if (Gone()) return false;
  if (read) {
    readOffset_ = 0;
  } else {
    written_.clear();
  }
  return true;
}

bool HidI2cDevice::Written(std::uint8_t byte) {
  if (Gone()) return false;
  ++bytes_;
  written_.push_back(byte);
  received_.push_back(byte);
  return true;
}

// A read that follows a register address returns that register; the model
// answers the descriptor register and reads zeros elsewhere.
std::uint8_t HidI2cDevice::Read() {
  if (Gone()) return 0xFF;  // SDA left high
  ++bytes_;
  const unsigned offset = readOffset_++;
  const bool atDescriptor = written_.size() >= 2 &&
                            (written_[0] | written_[1] << 8) == descriptorRegister;
  return atDescriptor && offset < descriptor.size() ? descriptor[offset] : 0x00;
}

// A register address lasts until the end of the transaction.
void HidI2cDevice::Stopped() { written_.clear(); }

bool HidI2cDevice::HoldsClock() const {
  return stopMode == StopMode::HoldClock && Gone();
}

}  // namespace sim
