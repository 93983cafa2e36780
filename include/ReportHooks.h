// SPDX-License-Identifier: BSD-2-Clause-Patent
// The hooks of the debug flavour's report: one short line per step of the
// driver on the platform's debug port, "HidProbeDxe: " and what the step
// found, for a person bringing up a board and for grep alike.
//
// The driver's files call it only through HIDPROBE_REPORT, one line at a step
// boundary. The debug flavour is built with HIDPROBE_DEBUG_REPORT defined and
// with report/, which implements these steps; without it (the release image)
// every hook is nothing at all, so the release holds no code, data or string
// of the report and is byte for byte what it is without report/.
#pragma once

#include "Uefi.h"

#ifdef HIDPROBE_DEBUG_REPORT
#define HIDPROBE_REPORT(Step) Step
#else
#define HIDPROBE_REPORT(Step)
#endif

struct ProbeEntry;
struct SavedControllerConfig;
struct SettingsInterface;

// How the calibration window ended (NoteCalibrationEnd).
enum CALIBRATION_END : UINT8 {
  CalibrationReached = 1,   // 364 ticks passed
  CalibrationStalled,       // the timer read the same 64 times more in a row
  CalibrationReadingBound,  // the most readings a running timer needs
};

// Start-up.
VOID ReportStart();
VOID ReportCalibrationSkipped();
VOID NoteCalibrationEnd(CALIBRATION_END How, UINT32 Readings, UINT32 Start, UINT32 Current);
VOID ReportCalibrationWindow(BOOLEAN HobListFound);
VOID ReportCalibrationPortRefused();

// The probe sequence.
VOID ReportSettingsLookup(EFI_STATUS Status, const SettingsInterface *Settings);
VOID ReportPlatformRefused();
VOID ReportPreparedController(const SavedControllerConfig *Saved);
VOID ReportRestoredController(const SavedControllerConfig *Saved);
VOID ReportImageStatus(EFI_STATUS Status);

// The walk: the processor has no CPUID leaf for its address width, or
// reports a width (Bits, not 0) no processor has.
VOID ReportAddressWidthAssumed(UINT32 MaxExtendedLeaf, UINT8 Bits);

// One probe entry.
VOID ReportEntryStart(UINT8 Slot, const ProbeEntry *Entry);
VOID ReportIndexRefused(UINT8 ControllerIndex);
VOID NoteExpectedDeviceId(UINT16 DeviceId);
VOID ReportReachedByMirror(UINT8 ControllerIndex, UINT64 Mirror, UINT16 DeviceId);
VOID ReportReachedByEcam(UINT8 ControllerIndex, UINT64 Mirror, UINT16 MirrorDeviceId);
VOID ReportVendorId(UINT16 VendorId);
// Bar1: what BAR0's upper half reads, the upper half only of a 64-bit BAR.
VOID ReportRegisterWindow(UINT32 Bar0Low, UINT32 Bar1, UINT64 RegisterBase);
VOID ReportWindowRefused(UINT8 ControllerIndex, UINT32 Bar0Low, UINT32 Bar1, UINT16 Command,
                         UINT8 Pmcsr, UINT64 RegisterBase, UINT8 AddressBits);
VOID ReportDescriptor(const UINT8 *Descriptor, EFI_STATUS Verdict);
VOID ReportEntryStatus(EFI_STATUS Status);
VOID ReportFlagCleared();
// Why HidDeviceFlag was left alone.
enum FLAG_NOT_CLEARED : UINT8 {
  FlagBlockNull,      // the interface's first member is null
  FlagInterfaceNull,  // LocateProtocol gave no interface
  FlagBlockOutside,   // the flag's byte wraps or lies outside the low half
};
VOID ReportFlagNotCleared(FLAG_NOT_CLEARED Why);

// The transfer, in the controller's terms.
VOID ReportNoRegisterBlock(UINT32 IcCon);
VOID NoteCounterEnd(UINT64 Now, UINT64 Deadline, UINT64 Previous);
VOID NoteCounterStill(UINT32 StillReadings);
VOID ReportNeverEnabled();
// Reads IC_TX_ABRT_SOURCE, which IC_CLR_TX_ABRT clears: a read of the debug
// flavour alone, made before the driver's IC_CLR_TX_ABRT read.
VOID ReportTransferAborted(UINT64 RegisterBase, UINT16 BytesReceived, UINT16 ReadLength);
VOID ReportTransferTimedOut(UINT16 WriteLength, UINT16 WriteLeft, UINT16 ReadLength,
                            UINT16 ReadCommandsLeft, UINT16 ReadLeft);
VOID ReportDisableUnconfirmed(UINT32 Polls);
VOID ReportTransferEnd(EFI_STATUS Status, UINT16 BytesReceived, UINT16 ReadLength);
