// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "I2cControllers.h"

namespace {
struct ControllerPlace {
  UINT8 Device;
  UINT8 Function;
};

// Aligned to its pairs alone, so that the compiler packs it among the other
// constants rather than at the next 16 bytes.
alignas(2) constexpr ControllerPlace ControllerPlaces[I2cControllerCount] = {
    {21, 0}, {21, 1}, {21, 2}, {21, 3}, {25, 0}, {25, 1}, {16, 0}, {16, 1},
};
} // namespace

UINT8 I2cControllerDevice(UINT8 ControllerIndex) {
  return ControllerIndex < I2cControllerCount ? ControllerPlaces[ControllerIndex].Device
                                              : NoSuchController;
}

UINT8 I2cControllerFunction(UINT8 ControllerIndex) {
  return ControllerIndex < I2cControllerCount ? ControllerPlaces[ControllerIndex].Function
                                              : NoSuchController;
}
