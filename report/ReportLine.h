// SPDX-License-Identifier: BSD-2-Clause-Patent
// The report's formatter: a line at a time, "HidProbeDxe: ", "entry N: " while
// the walk is at an entry, then the text. Freestanding: no library.
#pragma once

#include "Uefi.h"

VOID ReportBegin();
VOID ReportEnd();
VOID ReportText(const char *Text);
// Hexadecimal as a databook writes it: 0x and upper-case digits, at least
// `Digits` of them (0x prefix left out when Prefix is 0).
VOID ReportHex(UINT64 Value, UINT8 Digits, BOOLEAN Prefix = 1);
VOID ReportDecimal(UINT64 Value);
// EFI_SUCCESS, EFI_UNSUPPORTED, ... by name; any other status in hex.
VOID ReportStatusName(EFI_STATUS Status);
VOID ReportGuid(const EFI_GUID *Guid);

// Text with values in place of its directives, taken in order: %2, %4, %8 and
// %16 hexadecimal in that many digits; %a an address (at least 8 digits); %u
// decimal; %r a status by name. Every value is passed as a UINT64.
VOID ReportFormatValues(const char *Format, const UINT64 *Values, UINTN Count);

template <class... Values>
VOID ReportFormat(const char *Format, Values... Arguments) {
  const UINT64 List[] = {0, static_cast<UINT64>(Arguments)...};
  ReportFormatValues(Format, List + 1, sizeof...(Arguments));
}

template <class... Values>
VOID ReportLine(const char *Format, Values... Arguments) {
  ReportBegin();
  ReportFormat(Format, Arguments...);
  ReportEnd();
}
