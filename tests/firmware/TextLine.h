// SPDX-License-Identifier: BSD-2-Clause-Patent
// One line of console text, built in place: the launcher has no library to
// format with, and the firmware's console takes UCS-2.
#pragma once

#include "LauncherUefi.h"

struct TextLine {
  CHAR16 Text[1024];
  UINTN Length;
};

VOID Clear(TextLine *Line);
VOID Append(TextLine *Line, const char *Ascii);
VOID AppendChars(TextLine *Line, const char *Ascii, UINTN Count);
// Exactly Digits hexadecimal digits after "0x", most significant first.
VOID AppendHex(TextLine *Line, UINT64 Value, UINTN Digits);
VOID AppendDecimal(TextLine *Line, UINT64 Value);
