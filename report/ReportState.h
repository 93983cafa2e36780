// SPDX-License-Identifier: BSD-2-Clause-Patent
// What the report keeps between its hooks, for the life of the image: the
// image's own data, written by the debug flavour alone.
#pragma once

#include "BaseTypes.h"

// Whether the report port was found (ReportPort.cpp): it is looked at once,
// at the report's first byte.
enum REPORT_PORT_STATE : UINT8 { ReportPortUnknown = 0, ReportPortFound, ReportPortSilent };

struct REPORT_STATE {
  UINT8 Entry;  // the probe entry being walked, from 1; 0 outside the walk
  UINT8 Port;   // a REPORT_PORT_STATE; silent: nothing more is written to the port
  UINT8 CalibrationEnd;
  UINT8 CounterEnd;  // why the transfer's counter test ended it
  UINT16 ExpectedDeviceId;
  UINT16 Reserved;
  UINT32 CalibrationReadings;
  UINT32 CalibrationTicks;
};
static_assert(sizeof(REPORT_STATE) == 16, "the image runner knows ReportState by this size");

extern REPORT_STATE ReportState;
