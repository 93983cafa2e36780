// What the report keeps between its hooks, for the life of the image: the
// image's own data, written by the debug flavour alone.
#pragma once

#include "BaseTypes.h"

struct REPORT_STATE {
  UINT8 Entry;         // the probe entry being walked, from 1; 0 outside the walk
  UINT8 PortSilenced;  // the UART took no byte: nothing more is written to it
  UINT8 CalibrationEnd;
  UINT8 CounterEnd;  // why the transfer's counter test ended it
  UINT16 ExpectedDeviceId;
  UINT16 Reserved;
  UINT32 CalibrationReadings;
  UINT32 CalibrationTicks;
};
static_assert(sizeof(REPORT_STATE) == 16, "the image runner knows ReportState by this size");

extern REPORT_STATE ReportState;
