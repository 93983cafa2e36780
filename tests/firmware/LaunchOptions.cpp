// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "LaunchOptions.h"

namespace {

// The platform values the driver is built with by default.
constexpr UINT64 BuiltEcamBase = 0xC0000000;
constexpr UINT16 BuiltPmTimerPort = 0x1808;
constexpr UINT64 BuiltMirrorAreaBase = 0xFE020000;

bool IsSpace(UINT8 Character) {
  // Only these four characters separate words; any other byte, a form feed included, is part of a
  // word.
  return Character == ' ' || Character == '\t' || Character == '\r' || Character == '\n';
}

bool SameText(const UINT8 *Text, UINTN Length, const char *Expected) {
  UINTN Index = 0;
  for (; Index < Length; ++Index) {
    // The match must be exact. For "mar" against "mark" the loop ends with Expected[3] still 'k'.
    // For "marker" the loop hits Expected[4] == 0. Both give false.
    if (Expected[Index] == 0 || Text[Index] != static_cast<UINT8>(Expected[Index])) {
      return false;
    }
  }
  return Expected[Index] == 0;
}

// Whether Word begins with Name and '=': then Value is the rest.
bool Named(const UINT8 *Word, UINTN Length, const char *Name, const UINT8 **Value, UINTN *ValueLength) {
  UINTN Index = 0;
  for (; Name[Index] != 0; ++Index) {
    if (Index >= Length || Word[Index] != static_cast<UINT8>(Name[Index])) {
      return false;
    }
  }
  // "ecamx=…" fails here at the 'x'. "ecam=" with nothing after it succeeds with ValueLength 0,
  // which ParseHex then rejects.
  if (Index >= Length || Word[Index] != '=') {
    return false;
  }
  *Value = Word + Index + 1;
  *ValueLength = Length - Index - 1;
  return true;
}

// "0x" and one to sixteen hexadecimal digits, no more than Limit.
bool ParseHex(const UINT8 *Text, UINTN Length, UINT64 Limit, UINT64 *Value) {
  // Length 3 to 18 is "0x" plus 1 to 16 digits, so the shifts below never drop a set bit from the
  // 64-bit result.
  if (Length < 3 || Length > 18 || Text[0] != '0' || (Text[1] != 'x' && Text[1] != 'X')) {
    return false;
  }
  UINT64 Result = 0;
  for (UINTN Index = 2; Index < Length; ++Index) {
    const UINT8 Digit = Text[Index];
    UINT64 Nibble;
    if (Digit >= '0' && Digit <= '9') {
      Nibble = Digit - '0';
    } else if (Digit >= 'a' && Digit <= 'f') {
      Nibble = Digit - 'a' + 10;
    } else if (Digit >= 'A' && Digit <= 'F') {
      Nibble = Digit - 'A' + 10;
    } else {
      return false;
    }
    Result = Result << 4 | Nibble;
  }
  // The limit is checked only after the whole number is read: pm-timer=0x10000 fails, while
  // pm-timer=0xFFFF gives 0xFFFF. Value is written only on success.
  if (Result > Limit) {
    return false;
  }
  *Value = Result;
  return true;
}

}  // namespace

bool ParseLaunchOptions(const UINT8 *Text, UINTN Size, LaunchOptions *Options, const char **Problem) {
  // Defaults are set before any parsing, so a file holding just the scenario keeps the built
  // values.
  Options->EcamBase = BuiltEcamBase;
  Options->PmTimerPort = BuiltPmTimerPort;
  Options->MirrorAreaBase = BuiltMirrorAreaBase;
  Options->Mark = false;
  UINTN At = 0;
  while (At < Size && IsSpace(Text[At])) {
    ++At;
  }
  UINTN End = At;
  while (End < Size && !IsSpace(Text[End])) {
    ++End;
  }
  // Set before the scenario is checked, so the caller can name the scenario even in a failure
  // report. Empty or all-space text gives length 0 and "unknown-scenario".
  Options->Scenario = Text + At;
  Options->ScenarioLength = End - At;
  Options->Publish = SameText(Options->Scenario, Options->ScenarioLength, "settings-present");
  if (!Options->Publish && !SameText(Options->Scenario, Options->ScenarioLength, "settings-absent")) {
    *Problem = "unknown-scenario";
    return false;
  }
  // Each pass starts where the last word ended. Trailing spaces give a zero-length word, skipped
  // by the continue, after which At = End lands on Size and ends the loop.
  for (At = End; At < Size; At = End) {
    while (At < Size && IsSpace(Text[At])) {
      ++At;
    }
    End = At;
    while (End < Size && !IsSpace(Text[End])) {
      ++End;
    }
    const UINT8 *Word = Text + At;
    const UINTN Length = End - At;
    const UINT8 *Value = nullptr;
    UINTN ValueLength = 0;
    UINT64 Number = 0;
    if (Length == 0) {
      continue;
    }
    // Options can repeat, and a later value overrides an earlier one.
    if (SameText(Word, Length, "mark")) {
      Options->Mark = true;
    } else if (Named(Word, Length, "ecam", &Value, &ValueLength)) {
      if (!ParseHex(Value, ValueLength, ~0ull, &Options->EcamBase)) {
        *Problem = "bad-ecam";
        return false;
      }
    } else if (Named(Word, Length, "pm-timer", &Value, &ValueLength)) {
      if (!ParseHex(Value, ValueLength, 0xFFFF, &Number)) {
        *Problem = "bad-pm-timer";
        return false;
      }
      // The 0xFFFF limit means this cast keeps every bit.
      Options->PmTimerPort = static_cast<UINT16>(Number);
    } else if (Named(Word, Length, "mirror-area", &Value, &ValueLength)) {
      // Limited to 32 bits; 0x0 is accepted and means no mirror area.
      if (!ParseHex(Value, ValueLength, 0xFFFFFFFF, &Options->MirrorAreaBase)) {
        *Problem = "bad-mirror-area";
        return false;
      }
    } else {
      *Problem = "unknown-option";
      return false;
    }
  }
  return true;
}
