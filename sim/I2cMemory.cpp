// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/I2cMemory.h"

namespace sim {

// Every address is acknowledged; after a write address the next byte sets the word address, while
// a read continues from address_.
bool I2cMemory::Addressed(bool read) {
  addressNext_ = !read;
  return true;
}

bool I2cMemory::Written(std::uint8_t byte) {
  if (addressNext_) {
    address_ = byte;
    addressNext_ = false;
  } else {
    bytes_[address_++] = byte;
  }
  return true;
}

std::uint8_t I2cMemory::Read() { return bytes_[address_++]; }

}  // namespace sim
