// SPDX-License-Identifier: BSD-2-Clause-Patent
// What each step of the driver found, a line each. Only values the driver has
// already read are reported: the report makes no device access of its own but
// the IC_TX_ABRT_SOURCE read of an aborted transfer.
#include "ReportHooks.h"

#include "HardwareAccess.h"
#include "LoadedImage.h"
#include "PlatformValues.h"
#include "ReportLine.h"
#include "ReportState.h"
#include "i2c/I2cWriteRead.h"
#include "pci/ControllerResolution.h"
#include "pci/I2cControllers.h"
#include "probe/PlatformWindows.h"
#include "probe/ProbeHidDevices.h"
#include "probe/ProbeTable.h"
#include "startup/CalibrationGate.h"
#include "startup/CalibrationWindow.h"

// Kept whole (used): whole-program optimisation would otherwise split it into
// one variable per field, and the image runner knows the image's stores to it
// by its one name in the linker map.
__attribute__((used)) REPORT_STATE ReportState = {};

namespace {

// The reasons start at 1, so a CounterEnd of 0 means no counter test ended the wait, and
// ReportCounterEnd then adds nothing to the line.
enum COUNTER_END : UINT8 { CounterDeadline = 1, CounterWentBack, CounterStoodStill };

// This offset is added to the controller's register base. ReportTransferAborted reads the register
// at RegisterBase plus this offset.
constexpr UINT64 IC_TX_ABRT_SOURCE = 0x80;
// IC_TX_ABRT_SOURCE bits 16:0 by the databook's names; bits 31:23 count the
// commands the abort flushed.
constexpr UINT8 AbortSourceBits = 17;
// Entry N names bit N, so the loop in ReportTransferAborted writes the names in bit order. A row
// of 22 characters holds the longest name with its terminator. Bits 17 to 22 get no text.
constexpr char AbortSourceNames[AbortSourceBits][22] = {
    "ABRT_7B_ADDR_NOACK", "ABRT_10ADDR1_NOACK",   "ABRT_10ADDR2_NOACK",  "ABRT_TXDATA_NOACK",
    "ABRT_GCALL_NOACK",   "ABRT_GCALL_READ",      "ABRT_HS_ACKDET",      "ABRT_SBYTE_ACKDET",
    "ABRT_HS_NORSTRT",    "ABRT_SBYTE_NORSTRT",   "ABRT_10B_RD_NORSTRT", "ABRT_MASTER_DIS",
    "ARB_LOST",           "ABRT_SLVFLUSH_TXFIFO", "ABRT_SLV_ARBLOST",    "ABRT_SLVRD_INTX",
    "ABRT_USER_ABRT",
};
// Shifting a UINT32 right by 23 leaves bits 31:23 alone as the count. For example, Source
// 0x01000001 reports ABRT_7B_ADDR_NOACK and 2 commands flushed.
constexpr UINT32 TxFlushCountShift = 23;

// Texts in arrays of their own rather than pointers: a table of pointers
// would give the image base relocations.
constexpr char CalibrationEndTexts[CalibrationReadingBound + 1][27] = {
    "", "ran", "ended by the stall bound", "ended by the reading bound"};

// The table is indexed by PMCSR masked with PMCSR_POWER_STATE_MASK. Every index the mask leaves
// must stay within 0 to 3.
constexpr char PowerStateNames[4][6] = {"D0", "D1", "D2", "D3hot"};

// This writes into a line a caller has already begun. It has no ReportBegin or ReportEnd of its
// own.
VOID ReportHubSeries() {
  if (HubSeries == HubSeriesUnknown) {
    ReportText("hub not recognised");
  } else {
    ReportFormat("hub series %u", HubSeries);
  }
}

// The counter test that ended a wait, as NoteCounterEnd and NoteCounterStill
// saw it.
VOID ReportCounterEnd() {
  // CounterEnd holds whatever NoteCounterEnd or NoteCounterStill stored last. A value of 0, or any
  // value outside the three reasons, leaves the line as it is.
  switch (ReportState.CounterEnd) {
    case CounterDeadline:
      ReportFormat(": the deadline of %u TSC ticks passed", TransferDeadlineTicks);
      break;
    case CounterWentBack: ReportText(": the time-stamp counter went back"); break;
    case CounterStoodStill:
      ReportFormat(": the time-stamp counter stood still for %u readings", CounterStillReadings);
      break;
    default: break;
  }
}

// This begins a line and leaves it open. The caller appends its own text and then calls ReportEnd.
VOID ReportControllerConfig(const char *What, UINT8 Pmcsr, UINT16 Command, UINT32 Bar0Low,
                            UINT32 Bar0High) {
  ReportBegin();
  ReportFormat("controller %u ", PreparedControllerIndex);
  ReportText(What);
  ReportFormat(": PMCSR %2 (", Pmcsr);
  ReportText(PowerStateNames[Pmcsr & PMCSR_POWER_STATE_MASK]);
  ReportFormat("), Command %4, BAR0 %8, upper %8", Command, Bar0Low, Bar0High);
}

// BAR0 with the upper half the walk took (that of a 64-bit BAR), and BAR1
// where it is no upper half but reads other than 0.
VOID ReportBar0(UINT32 Bar0Low, UINT32 Bar1, UINT64 RegisterBase) {
  // The upper half comes from the base the walk computed, not from BAR1, so the line shows what
  // was actually used. For example, base 0x100000000 prints upper 00000001.
  const UINT32 Bar0High = static_cast<UINT32>(RegisterBase >> 32);
  ReportBegin();
  ReportFormat("BAR0 %8, upper %8", Bar0Low, Bar0High);
  // If the walk took an upper half of 0 but BAR1 reads otherwise, BAR1 was not treated as an upper
  // half. Like ReportControllerConfig, this leaves the line open for the caller.
  if (Bar1 != Bar0High) {
    ReportFormat(" (not a 64-bit BAR: BAR1 %8 is no upper half)", Bar1);
  }
}

}  // namespace

// --- Start-up. ---

VOID ReportStart() {
  // This clears every field, Port included, so the port is looked at afresh at this run's first
  // byte. It also sets Entry back to 0, so the line is outside the walk.
  ReportState = {};
  ReportLine("DriverEntry: debug flavour");
}

VOID ReportCalibrationSkipped() {
  ReportBegin();
  ReportText("calibration window skipped: the HOB list holds the marker HOB ");
  ReportGuid(&CalibrationHobGuid);
  ReportEnd();
}

// This only stores the values; ReportCalibrationWindow writes them later.
VOID NoteCalibrationEnd(CALIBRATION_END How, UINT32 Readings, UINT32 Start, UINT32 Current) {
  ReportState.CalibrationEnd = How;
  // The start reading and those of the loop.
  ReportState.CalibrationReadings = Readings + 1;
  // The mask makes the difference correct across one wrap of the timer. For example, with a mask
  // of 0xFFFFFF, Start 0xFFFFF0 and Current 0x000010 give 0x20 ticks.
  ReportState.CalibrationTicks = (Current - Start) & PmTimerMask;
}

// Reported once the interrupt flag is back: nothing is written with
// interrupts masked.
VOID ReportCalibrationWindow(BOOLEAN HobListFound) {
  ReportBegin();
  ReportText("calibration window ");
  // A CalibrationEnd above CalibrationReadingBound picks row 0 instead of reading past the table.
  // Row 0 is also what an unset CalibrationEnd picks.
  ReportText(CalibrationEndTexts[ReportState.CalibrationEnd <= CalibrationReadingBound
                                     ? ReportState.CalibrationEnd
                                     : 0]);
  ReportFormat(": %u PM timer ticks in %u readings of port %4", ReportState.CalibrationTicks,
               ReportState.CalibrationReadings, PmTimerPort);
  // Only an end by the stall bound adds the count of equal readings.
  if (ReportState.CalibrationEnd == CalibrationStalled) {
    ReportFormat(", the same value %u times in a row", PmTimerStallReadings + 1);
  }
  if (!HobListFound) {
    ReportText(" (no HOB list)");
  }
  ReportEnd();
}

VOID ReportCalibrationPortRefused() {
  ReportLine("calibration window skipped: port %4 holds no PM timer (PM_TMR is a dword-aligned "
             "register)",
             PmTimerPort);
}

// --- The probe sequence. ---

VOID ReportSettingsLookup(EFI_STATUS Status, const SettingsInterface *Settings) {
  ReportBegin();
  ReportText("settings lookup ");
  ReportGuid(&SettingsProtocolGuid);
  ReportFormat(": %r", Status);
  // A successful status with a null interface gets its own note, because the status alone would
  // read as a success.
  if (!EFI_ERROR(Status) && Settings == nullptr) {
    ReportText(", no interface");
  }
  ReportEnd();
}

// Which of the platform's values the image cannot use, the first that fails.
VOID ReportPlatformRefused() {
  // This repeats the acceptance tests in order and names the first that fails. When both ECAM
  // tests pass, the PM timer port is named without being tested here.
  ReportBegin();
  ReportText("platform refused, nothing touched: ");
  const UINT64 Ecam = EcamBase;
  // The tests run in order: alignment, then zero, then whether bus 0 ends past the limit. For
  // example, with 1 MiB for EcamBusBytes, a base of 0xE0080000 fails the first test.
  if (Ecam % EcamBusBytes != 0 || Ecam == 0 || Ecam + EcamBusBytes > PlatformAddressLimit) {
    ReportFormat("ECAM base %a: it must be 1 MiB-aligned and not 0, with bus 0 below %a", Ecam,
                 PlatformAddressLimit);
  } else if (EcamSize < EcamBusBytes) {
    ReportFormat("ECAM size %8 holds less than bus 0", EcamSize);
  } else {
    ReportFormat("PM timer port %4 is not dword-aligned", PmTimerPort);
  }
  ReportEnd();
}

VOID ReportPreparedController(const SavedControllerConfig *Saved) {
  // The first of two lines shows the values as saved before preparation.
  ReportControllerConfig("found", Saved->PmcsrLow, Saved->Command, Saved->Bar0Low, Saved->Bar0High);
  // PMCSR 0xFF and Command 0xFFFF together are what configuration reads return when nothing
  // answers at that address.
  if (Saved->PmcsrLow == 0xFF && Saved->Command == 0xFFFF) {
    ReportText(": all ones, no function answers");
  }
  ReportEnd();
  // What the preparation wrote; nothing is read back.
  ReportControllerConfig("prepared", Saved->PmcsrLow & ~PMCSR_POWER_STATE_MASK,
                         Saved->Command | PCI_COMMAND_MEMORY_SPACE, ProbeBarAddress, 0);
  // The second line is computed from the saved values: power state bits cleared, memory decoding
  // set, and BAR0 set to ProbeBarAddress with an upper half of 0.
  ReportText(" (values written, not read back)");
  ReportEnd();
}

VOID ReportRestoredController(const SavedControllerConfig *Saved) {
  // Entry is cleared first, so the restore line is written outside the walk's entries.
  ReportState.Entry = 0;
  ReportBegin();
  ReportFormat("controller %u restored: BAR0 %8, upper %8, PMCSR %2 (", PreparedControllerIndex,
               Saved->Bar0Low, Saved->Bar0High, Saved->PmcsrLow);
  ReportText(PowerStateNames[Saved->PmcsrLow & PMCSR_POWER_STATE_MASK]);
  ReportFormat("), Command %4", Saved->Command);
  ReportEnd();
}

VOID ReportImageStatus(EFI_STATUS Status) {
  // Entry is cleared here too, so the image's final status is written outside any entry.
  ReportState.Entry = 0;
  ReportLine("status %r", Status);
}

// --- The walk. ---

VOID ReportAddressWidthAssumed(UINT32 MaxExtendedLeaf, UINT8 Bits) {
  // A Bits of 0 gets the leaf explanation only when the extended leaves stop short of
  // CPUID_ADDRESS_SIZES. A 0 from a processor that does have the leaf falls into the out-of-range
  // message.
  if (Bits == 0 && MaxExtendedLeaf < CPUID_ADDRESS_SIZES) {
    ReportLine("the processor's extended CPUID leaves end at %8, before %8: %u physical-address "
               "bits assumed, the least there is",
               MaxExtendedLeaf, CPUID_ADDRESS_SIZES, MinimumPhysicalAddressBits);
  } else {
    ReportLine("the processor reports %u physical-address bits, outside %u to %u: %u assumed, "
               "the least there is",
               Bits, MinimumPhysicalAddressBits, MaximumPhysicalAddressBits,
               MinimumPhysicalAddressBits);
  }
}

// --- One probe entry. ---

VOID ReportEntryStart(UINT8 Slot, const ProbeEntry *Entry) {
  // Slots count from 0 and Entry counts from 1, so 0 can still mean outside the walk. Slot 0
  // prints as entry 1.
  ReportState.Entry = static_cast<UINT8>(Slot + 1);
  ReportLine("controller %u, target %2, descriptor register %4", Entry->ControllerIndex,
             Entry->TargetAddress, Entry->DescriptorRegister);
}

VOID ReportIndexRefused(UINT8 ControllerIndex) {
  // The highest index allowed is printed. For example, with six controllers the line reads "above
  // 5".
  ReportLine("controller index %u is above %u: refused before any access", ControllerIndex,
             I2cControllerCount - 1);
}

// The expected ID is kept so that ReportReachedByEcam can print it beside the ID the mirror
// showed.
VOID NoteExpectedDeviceId(UINT16 DeviceId) { ReportState.ExpectedDeviceId = DeviceId; }

VOID ReportReachedByMirror(UINT8 ControllerIndex, UINT64 Mirror, UINT16 DeviceId) {
  ReportBegin();
  ReportFormat("controller %u reached through its mirror %a: Device ID %4 as expected (",
               ControllerIndex, Mirror, DeviceId);
  ReportHubSeries();
  ReportText(")");
  ReportEnd();
}

VOID ReportReachedByEcam(UINT8 ControllerIndex, UINT64 Mirror, UINT16 MirrorDeviceId) {
  // The ECAM address is recomputed from the index's device and function, not passed in by the
  // caller.
  const ConfigAddress Ecam =
      EcamAddress(I2cControllerDevice(ControllerIndex), I2cControllerFunction(ControllerIndex));
  ReportBegin();
  ReportFormat("controller %u reached through ECAM %a: ", ControllerIndex, Ecam);
  // NoMirrors marks a platform without a mirror area. The line then has no Device ID or hub series
  // to compare.
  if (Mirror == NoMirrors) {
    ReportText("the platform has no mirrors");
  } else {
    ReportFormat("its mirror %a shows Device ID %4, not %4 (", Mirror, MirrorDeviceId,
                 ReportState.ExpectedDeviceId);
    ReportHubSeries();
    ReportText(")");
  }
  ReportEnd();
}

VOID ReportVendorId(UINT16 VendorId) {
  ReportBegin();
  ReportFormat("Vendor ID %4", VendorId);
  if (VendorId == PCI_VENDOR_ID_NONE) {
    ReportText(": no function answers");
  }
  ReportEnd();
}

VOID ReportRegisterWindow(UINT32 Bar0Low, UINT32 Bar1, UINT64 RegisterBase) {
  // This completes the line that ReportBar0 left open.
  ReportBar0(Bar0Low, Bar1, RegisterBase);
  ReportFormat(": register base %a", RegisterBase);
  ReportEnd();
}

// The reasons the walk's guard has, in the values it read.
VOID ReportWindowRefused(UINT8 ControllerIndex, UINT32 Bar0Low, UINT32 Bar1, UINT16 Command,
                         UINT8 Pmcsr, UINT64 RegisterBase, UINT8 AddressBits) {
  // The conditions are tested in order and only the first that holds is written. The range tests
  // use unsigned subtraction: Base <= RegisterBase < Base + Size exactly when RegisterBase - Base
  // < Size. For example, with EcamBase 0xE0000000, a RegisterBase of 0xD0000000 wraps to a huge
  // difference and fails the test.
  ReportBar0(Bar0Low, Bar1, RegisterBase);
  ReportText(": no register window: ");
  if ((Bar0Low & PCI_BAR_IO_SPACE) != 0) {
    ReportText("an I/O BAR");
  } else if (RegisterBase == 0) {
    ReportText("base 0");
  } else if ((RegisterBase >> CanonicalAddressBits) != 0) {
    ReportFormat("base %a is not canonical", RegisterBase);
  } else if ((RegisterBase >> AddressBits) != 0) {
    ReportFormat("base %a lies past the processor's %u-bit physical-address width", RegisterBase,
                 AddressBits);
  } else if (RegisterBase - EcamBase < EcamSize) {
    // The end of ECAM is printed inclusively, as EcamBase + EcamSize - 1.
    ReportFormat("base %a lies in ECAM, %a to %a: configuration space", RegisterBase, EcamBase,
                 EcamBase + EcamSize - 1);
  } else if (MirrorAreaBase != NoMirrors && RegisterBase - MirrorAreaBase < MirrorAreaBytes) {
    ReportFormat("base %a lies in the mirror area at %8: configuration space", RegisterBase,
                 MirrorAreaBase);
  } else if (RegisterBase - LoadedImageBase() < LoadedImageEnd() - LoadedImageBase()) {
    ReportFormat("base %a lies in this image, loaded at %a", RegisterBase, LoadedImageBase());
  } else if (ControllerIndex != PreparedControllerIndex && RegisterBase == ProbeBarAddress) {
    ReportFormat("base %a is the window given to controller %u", RegisterBase,
                 PreparedControllerIndex);
  } else if ((Command & PCI_COMMAND_MEMORY_SPACE) == 0) {
    ReportFormat("the function does not decode it, memory decoding is off (Command %4)", Command);
  } else {
    ReportText("the function does not decode it, in ");
    ReportText(PowerStateNames[Pmcsr & PMCSR_POWER_STATE_MASK]);
    ReportFormat(" (PMCSR %2)", Pmcsr);
  }
  ReportEnd();
}

// Length and version are read little-endian from bytes 0–1 and 2–3. For example, the bytes 1E 00
// 00 01 print as length 30, version 0100. The verdict comes from the caller.
VOID ReportDescriptor(const UINT8 *Descriptor, EFI_STATUS Verdict) {
  ReportBegin();
  ReportText("descriptor");
  for (UINT8 Index = 0; Index < 4; ++Index) {
    ReportText(" ");
    ReportHex(Descriptor[Index], 2, 0);
  }
  ReportFormat(": length %u, version %4: ", Descriptor[0] | Descriptor[1] << 8,
               Descriptor[2] | Descriptor[3] << 8);
  ReportText(EFI_ERROR(Verdict) ? "not a HID descriptor" : "a HID descriptor");
  ReportEnd();
}

VOID ReportEntryStatus(EFI_STATUS Status) { ReportLine("status %r", Status); }

VOID ReportFlagCleared() { ReportLine("HidDeviceFlag cleared"); }

VOID ReportFlagNotCleared(FLAG_NOT_CLEARED Why) {
  ReportBegin();
  ReportText("HidDeviceFlag not cleared: ");
  // Any FLAG_NOT_CLEARED value other than the first two gets the text about the settings block's
  // byte.
  ReportText(Why == FlagInterfaceNull ? "no settings interface"
             : Why == FlagBlockNull   ? "the settings interface names no settings block"
                                      : "the settings block's byte 1020 wraps or lies outside "
                                        "the low half of the address space");
  ReportEnd();
}

// --- The transfer. ---

VOID ReportNoRegisterBlock(UINT32 IcCon) {
  ReportBegin();
  ReportFormat("transfer not started: IC_CON reads %8: ", IcCon);
  // An IC_CON of 0 is read as a controller held in reset or without a clock. Any other value, such
  // as all ones, is read as nothing answering at the register block.
  ReportText(IcCon == 0 ? "the controller is held in reset or unclocked"
                        : "no register block answers");
  ReportEnd();
}

VOID NoteCounterEnd(UINT64 Now, UINT64 Deadline, UINT64 Previous) {
  // The deadline is tested first. A reading past the deadline that is also below Previous is
  // therefore reported as a deadline. When neither condition holds, 0 is stored and no reason is
  // reported.
  ReportState.CounterEnd = Now > Deadline ? CounterDeadline : Now < Previous ? CounterWentBack : 0;
}

VOID NoteCounterStill(UINT32 StillReadings) {
  // Only a count exactly equal to CounterStillReadings records a stall.
  ReportState.CounterEnd = StillReadings == CounterStillReadings ? CounterStoodStill : 0;
}

VOID ReportNeverEnabled() {
  ReportBegin();
  ReportText(
      "transfer timed out waiting for IC_ENABLE_STATUS.IC_EN: the controller never came up "
      "and is left enabled");
  ReportCounterEnd();
  ReportEnd();
}

VOID ReportTransferAborted(UINT64 RegisterBase, UINT16 BytesReceived, UINT16 ReadLength) {
  // The register is read when the report is written, so it shows the source bits as they stand
  // after the abort.
  const UINT32 Source = MmioRead32(RegisterBase + IC_TX_ABRT_SOURCE);
  ReportBegin();
  ReportFormat("transfer aborted: IC_TX_ABRT_SOURCE %8", Source);
  for (UINT8 Bit = 0; Bit < AbortSourceBits; ++Bit) {
    if ((Source >> Bit) & 1) {
      ReportText(" ");
      ReportText(AbortSourceNames[Bit]);
    }
  }
  // The flush count is written only when it is not 0.
  if ((Source >> TxFlushCountShift) != 0) {
    ReportFormat(" (%u commands flushed)", Source >> TxFlushCountShift);
  }
  ReportFormat(", %u of %u bytes received", BytesReceived, ReadLength);
  ReportEnd();
}

VOID ReportTransferTimedOut(UINT16 WriteLength, UINT16 WriteLeft, UINT16 ReadLength,
                            UINT16 ReadCommandsLeft, UINT16 ReadLeft) {
  // Each written byte and each read byte counts as one command. For example, WriteLength 2,
  // ReadLength 4, WriteLeft 0, ReadCommandsLeft 1 and ReadLeft 3 give 5 of 6 commands queued and 1
  // of 4 bytes received.
  const UINT32 Commands = WriteLength + ReadLength;
  const UINT32 Queued = Commands - WriteLeft - ReadCommandsLeft;
  ReportBegin();
  ReportText("transfer timed out waiting for ");
  // While commands remain to be queued, the wait was for room in the transmit FIFO, and also for
  // received data if bytes are still owed. Once all are queued, the wait was for received data, or
  // for the bus to go idle.
  if (Queued < Commands) {
    ReportText(ReadLeft != 0 ? "IC_STATUS.TFNF and RFNE" : "IC_STATUS.TFNF");
  } else {
    ReportText(ReadLeft != 0 ? "IC_STATUS.RFNE" : "IC_STATUS.ACTIVITY to clear");
  }
  ReportFormat(": %u of %u commands queued, %u of %u bytes received", Queued, Commands,
               ReadLength - ReadLeft, ReadLength);
  ReportCounterEnd();
  ReportEnd();
}

VOID ReportDisableUnconfirmed(UINT32 Polls) {
  ReportLine("disable not confirmed: IC_ENABLE_STATUS.IC_EN still set after %u reads", Polls);
}

VOID ReportTransferEnd(EFI_STATUS Status, UINT16 BytesReceived, UINT16 ReadLength) {
  ReportLine("transfer %r: %u of %u bytes received", Status, BytesReceived, ReadLength);
}
