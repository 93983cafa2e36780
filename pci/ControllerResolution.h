// SPDX-License-Identifier: BSD-2-Clause-Patent
// Which series the platform controller hub belongs to, and how each of its I2C
// controllers is reached: through its configuration-space mirror when the
// mirror shows the controller, else through ECAM.
#pragma once

#include "PciConfig.h"

constexpr UINT8 HubSeries5 = 5;
constexpr UINT8 HubSeries4 = 4;
constexpr UINT8 HubSeriesUnknown = 0xFF;

// Cached series code; HubSeriesUnknown until a hub is recognised, so an
// unrecognised hub is read again on every call.
extern UINT8 HubSeries;

UINT8 DetectHubSeries();

// For controller indexes 0 to 7.
UINT16 ExpectedDeviceId(UINT8 ControllerIndex);
ConfigAddress ResolveControllerConfig(UINT8 ControllerIndex);
