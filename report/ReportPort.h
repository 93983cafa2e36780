// SPDX-License-Identifier: BSD-2-Clause-Patent
// Where the report goes: the platform's debug port, fixed when the debug
// flavour is built (HIDPROBE_REPORT_PORT, HIDPROBE_REPORT_UART).
#pragma once

#include "BaseTypes.h"

VOID ReportPortWrite(UINT8 Byte);
// The end of a line as the port's reader expects it.
VOID ReportPortEndLine();
