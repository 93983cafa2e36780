// SPDX-License-Identifier: BSD-2-Clause-Patent
// The build-time table of devices to probe, and the walk over it.
#pragma once

#include "Settings.h"

constexpr UINT8 ProbeTableEnd = 0xFF;
constexpr UINT16 HidDescriptorLength = 30;

#pragma pack(push, 1)
struct ProbeEntry {
  UINT8 ControllerIndex;      // 0 to 7; ProbeTableEnd ends the table
  UINT8 TargetAddress;        // 7-bit I2C address in bits 6:0
  UINT16 DescriptorRegister;  // sent to the device low byte first
  UINT8 Descriptor[HidDescriptorLength];  // receives the HID descriptor
};
#pragma pack(pop)
static_assert(sizeof(ProbeEntry) == 34);
static_assert(__builtin_offsetof(ProbeEntry, DescriptorRegister) == 2);
static_assert(__builtin_offsetof(ProbeEntry, Descriptor) == 4);

// In writable data: descriptors are read into it. Defined by the build from the
// configured table, ended by an entry whose ControllerIndex is ProbeTableEnd.
// In the image it ends the writable data, after every module variable (the
// linker places .data$ groups after .data, and the link keeps zero-initialised
// variables out of .bss): a firmware build patches a value longer than the
// table into the file's bytes after it, or refuses it when it runs past the
// file's end, and never over the module's pointers. A loader that copies a
// section's whole file bytes places that excess after the table, where only
// the image's end marker lies, whose value nothing reads; one that copies no
// more than the section's size in memory leaves it out.
#if defined(_WIN32)
__attribute__((section(".data$z")))
#endif
extern ProbeEntry ProbeTable[];
// The number of slots of ProbeTable, the terminator's included: a platform may
// patch a table of other devices into the built image, up to this size, and
// no walk goes past them, whatever a patched table holds.
extern const UINT8 ProbeTableSlots;

// Precondition: the first entry is not the terminator.
EFI_STATUS WalkProbeTable(SettingsInterface *Settings);
