// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform controller hub's eight I2C controllers, numbered 0 to 7 by their
// fixed places on bus 0.
#pragma once

#include "BaseTypes.h"

constexpr UINT8 I2cControllerCount = 8;
constexpr UINT8 NoSuchController = 0xFF;

// Device and function number of a controller index; 0xFF for an index of 8 or
// more.
UINT8 I2cControllerDevice(UINT8 ControllerIndex);
UINT8 I2cControllerFunction(UINT8 ControllerIndex);
