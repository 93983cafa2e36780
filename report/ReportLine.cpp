// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ReportLine.h"

#include "ReportPort.h"
#include "ReportState.h"

namespace {
constexpr char DriverName[] = "HidProbeDxe: ";
constexpr char HexDigits[] = "0123456789ABCDEF";
// Statuses print with all 16 digits, as the UEFI specification lists them.
constexpr UINT8 StatusDigits = 16;
constexpr UINT8 AddressDigits = 8;
}  // namespace

VOID ReportText(const char *Text) {
  for (; *Text != '\0'; ++Text) {
    ReportPortWrite(static_cast<UINT8>(*Text));
  }
}

// Digits is a minimum, never a cut: Value 0x1A3 with Digits 2 counts three needed digits and
// prints 1A3.
VOID ReportHex(UINT64 Value, UINT8 Digits, BOOLEAN Prefix) {
  UINT8 Needed = 1;
  // Stops at 16 because shifting a 64-bit value by 64 is undefined.
  while (Needed < 16 && (Value >> (4 * Needed)) != 0) {
    ++Needed;
  }
  if (Digits < Needed) {
    Digits = Needed;
  }
  if (Prefix) {
    ReportText("0x");
  }
  // The post-decrement makes Digits the nibble index inside the loop, so digits print from the
  // most significant down to nibble 0.
  while (Digits-- > 0) {
    ReportPortWrite(static_cast<UINT8>(HexDigits[(Value >> (4 * Digits)) & 0xF]));
  }
}

VOID ReportDecimal(UINT64 Value) {
  // 20 digits hold the largest UINT64, plus one terminator; the do-while still prints 0 as "0".
  char Text[21];
  UINTN At = sizeof Text - 1;
  Text[At] = '\0';
  do {
    Text[--At] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  ReportText(Text + At);
}

VOID ReportStatusName(EFI_STATUS Status) {
  const char *Name = nullptr;
  switch (Status) {
    case EFI_SUCCESS: Name = "EFI_SUCCESS"; break;
    case EFI_INVALID_PARAMETER: Name = "EFI_INVALID_PARAMETER"; break;
    case EFI_UNSUPPORTED: Name = "EFI_UNSUPPORTED"; break;
    case EFI_DEVICE_ERROR: Name = "EFI_DEVICE_ERROR"; break;
    case EFI_NOT_FOUND: Name = "EFI_NOT_FOUND"; break;
    case EFI_TIMEOUT: Name = "EFI_TIMEOUT"; break;
    default: ReportHex(Status, StatusDigits); return;
  }
  ReportText(Name);
}

// The registry format: 8-4-4-4-12 hexadecimal digits.
VOID ReportGuid(const EFI_GUID *Guid) {
  ReportHex(Guid->Data1, 8, 0);
  ReportText("-");
  ReportHex(Guid->Data2, 4, 0);
  ReportText("-");
  ReportHex(Guid->Data3, 4, 0);
  for (UINTN Index = 0; Index < sizeof Guid->Data4; ++Index) {
    // Hyphens before bytes 0 and 2 split Data4 into groups of 4 and 12 digits.
    if (Index == 0 || Index == 2) {
      ReportText("-");
    }
    ReportHex(Guid->Data4[Index], 2, 0);
  }
}

VOID ReportBegin() {
  ReportText(DriverName);
  // Entry 0 prints no entry prefix.
  if (ReportState.Entry != 0) {
    ReportFormat("entry %u: ", ReportState.Entry);
  }
}

VOID ReportEnd() { ReportPortEndLine(); }

VOID ReportFormatValues(const char *Format, const UINT64 *Values, UINTN Count) {
  UINTN Next = 0;
  for (const char *At = Format; *At != '\0'; ++At) {
    // A lone trailing '%' prints as itself.
    if (*At != '%' || At[1] == '\0') {
      ReportPortWrite(static_cast<UINT8>(*At));
      continue;
    }
    const char Directive = *++At;
    // A directive with no value left reads 0, but Next still advances.
    const UINT64 Value = Next < Count ? Values[Next] : 0;
    ++Next;
    switch (Directive) {
      case 'u': ReportDecimal(Value); break;
      case 'r': ReportStatusName(Value); break;
      case 'a': ReportHex(Value, AddressDigits); break;
      case '1':
        // %16: a whole 64-bit value.
        if (At[1] == '6') {
          ++At;
          ReportHex(Value, 16);
        }
        break;
      case '2':
      case '4':
      case '8': ReportHex(Value, static_cast<UINT8>(Directive - '0')); break;
      default:
        ReportPortWrite('%');
        ReportPortWrite(static_cast<UINT8>(Directive));
        // An unknown directive prints literally and gives its value back to the next directive.
        --Next;
        break;
    }
  }
}
