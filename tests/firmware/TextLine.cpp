// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "TextLine.h"

namespace {

// Room for the terminating null and the line break is always kept.
constexpr UINTN Capacity = sizeof(TextLine::Text) / sizeof(CHAR16) - 3;

// Widens one ASCII character to CHAR16, dropping it once Length reaches Capacity; the terminator
// is rewritten on every call, so Text stays null-terminated even after drops.
VOID Put(TextLine *Line, char Character) {
  if (Line->Length < Capacity) {
    Line->Text[Line->Length++] = static_cast<CHAR16>(Character);
  }
  Line->Text[Line->Length] = 0;
}

}  // namespace

VOID Clear(TextLine *Line) {
  Line->Length = 0;
  Line->Text[0] = 0;
}

VOID Append(TextLine *Line, const char *Ascii) {
  while (*Ascii != 0) {
    Put(Line, *Ascii++);
  }
}

VOID AppendChars(TextLine *Line, const char *Ascii, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    Put(Line, Ascii[Index]);
  }
}

VOID AppendHex(TextLine *Line, UINT64 Value, UINTN Digits) {
  Append(Line, "0x");
  while (Digits-- > 0) {
    // Digits counts down before the shift: Value 0x1A with Digits 4 shifts by 12, 8, 4, 0, giving
    // 0x001A.
    Put(Line, "0123456789ABCDEF"[(Value >> (Digits * 4)) & 0xF]);
  }
}

VOID AppendDecimal(TextLine *Line, UINT64 Value) {
  char Digits[20];
  UINTN Count = 0;
  do {
    // Digits come out least significant first and are put back in reverse below; the do-while
    // still writes 0 for zero.
    Digits[Count++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count > 0) {
    Put(Line, Digits[--Count]);
  }
}
