// SPDX-License-Identifier: BSD-2-Clause-Patent
// What SCENARIO.TXT asks of the launcher: the scenario, its first word, then
// words that describe the machine where the driver image was patched for
// another one (by default, the platform values the driver is built with):
//
//   settings-present ecam=0xB0000000 pm-timer=0x608 mirror-area=0xFE020000 mark
//
// ecam, pm-timer and mirror-area, each in hex after 0x, say where the
// launcher reads what the machine answers where the driver looks
// (mirror-area=0x0: none); `mark` marks the driver's start and end on every
// I2C controller function for a device server that serves them
// (board/LauncherMarks.h).
#pragma once

#include "LauncherUefi.h"

struct LaunchOptions {
  const UINT8 *Scenario;
  UINTN ScenarioLength;
  bool Publish;  // settings-present
  UINT64 EcamBase;
  UINT16 PmTimerPort;
  UINT64 MirrorAreaBase;
  bool Mark;
};

// Fills Options from the file's text; on a word it does not take, returns
// false with Problem naming what is wrong (Options->Scenario is set first, for
// the report).
bool ParseLaunchOptions(const UINT8 *Text, UINTN Size, LaunchOptions *Options, const char **Problem);
