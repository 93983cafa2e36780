// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/FaultMatrix.h"

#include <optional>

#include "Uefi.h"
#include "sim/HobListBuilder.h"
#include "sim/I2cBoard.h"
#include "sim/PmTimer.h"
#include "sim/Presets.h"
#include "startup/CalibrationGate.h"
#include "startup/HobList.h"

namespace sim {

namespace {

// Both helpers dereference without a check, so they only suit boards where controller 1's model
// and the HID device are still attached.
I2cController &Controller1(Platform &p) { return *ControllerModel(p, kHidDeviceController); }
HidI2cDevice &Device(Platform &p) { return *HidDevice(p); }

// A stuck entry is a mask and the value its bits read as: high makes every masked bit read 1, low
// makes them read 0. Assigning through stuck[reg] replaces any earlier entry for that register, so
// two calls on one register do not combine.
void Stuck(Platform &p, std::uint32_t reg, std::uint32_t mask, bool high) {
  Controller1(p).faults.stuck[reg] = {mask, high ? mask : 0u};
}

// The abort's status line stuck: the raw state and what the mask lets
// through read alike.
void StuckAbortBit(Platform &p, bool high) {
  // Both the raw and the masked status are stuck, so a driver checking either one sees the same
  // abort state.
  Stuck(p, dw::IC_RAW_INTR_STAT, dw::TX_ABRT, high);
  Stuck(p, dw::IC_INTR_STAT, dw::TX_ABRT, high);
}

template <unsigned K>
void DeviceLetsGoAfter(Platform &p) {
  // K counts every byte the device handles, the two register-address bytes included: 2 stops after
  // the address and 3 after the first descriptor byte. The stop mode is left as set, which these
  // entries describe as letting go.
  Device(p).stopAfterBytes = K;
}
template <unsigned K>
void DeviceHoldsClockAfter(Platform &p) {
  // Same byte count as above, but the device keeps SCL low instead of releasing the bus.
  Device(p).stopAfterBytes = K;
  Device(p).stopMode = HidI2cDevice::StopMode::HoldClock;
}
template <unsigned K>
void ArbitrationLostAfter(Platform &p) {
  // The same count on the controller side: 0 aborts right after the address, 2 after the register
  // address, and 7 five bytes into the read (7 - 2 = 5).
  Controller1(p).faults.abortAfterBytes = K;
}

// The default board's timer, broken by `change`.
template <class Change>
void PmTimer(Platform &p, Change change) {
  // The default counter value is set first and the change is applied after, so a change may
  // override any field, valueAtZero included.
  PmTimerSetup setup;
  setup.valueAtZero = 0x3A5C10;
  change(setup);
  AttachPmTimer(p, setup);
}
void FlickeringPmTimer(Platform &p) {
  PmTimer(p, [](PmTimerSetup &t) {
    // A rate of 0 keeps the count still, and the flicker mask of 1 lets only bit 0 vary between
    // reads.
    t.hz = 0;
    t.flickerMask = 1;
  });
}

// Only the first HOB list is replaced; the others are left as they are.
void SetHobList(Platform &p, HobListLayout list) { p.firmware.hobLists[0] = std::move(list); }

// Keeps the low 32 bits only. Callers wire the high half to 0, so the result names the address
// only when that address lies below 4 GiB.
std::uint32_t Low32(std::uint64_t address) { return static_cast<std::uint32_t>(address); }

// Controller 1's BAR0 halves read as given, whatever is written to them.
void WiredBar0(Platform &p, std::optional<std::uint32_t> low, std::optional<std::uint32_t> high) {
  // Offsets 0x10 and 0x14 are the two dwords of BAR0 as a 64-bit BAR. Each half is set and then
  // made read-only, so sizing writes read back the same value. A half passed as nullopt keeps its
  // board value and stays writable.
  PciFunction &f = *Controller(p, kHidDeviceController);
  if (low) {
    f.SetRaw(0x10, 4, *low);
    f.MakeReadOnly(0x10, 4);
  }
  if (high) {
    f.SetRaw(0x14, 4, *high);
    f.MakeReadOnly(0x14, 4);
  }
}

// BAR0 wired to the page `pages` 4 KiB pages from the processor's
// physical-address limit (negative: below it).
void Bar0NearAddressLimit(Platform &p, std::int64_t pages) {
  // A negative page count becomes a subtraction through unsigned wrap-around. For 39 bits and -1:
  // 2^39 - 0x1000 = 0x7F_FFFF_F000, so the low half is 0xFFFFF000 | 0x4 and the high half is 0x7F.
  // The 0x4 sets the PCI type bits to 64-bit memory.
  const std::uint64_t base = (std::uint64_t{1} << p.physicalAddressBits) + pages * 0x1000;
  WiredBar0(p, static_cast<std::uint32_t>(base) | 0x4, static_cast<std::uint32_t>(base >> 32));
}

// The counter stops, or jumps back, once the transfer is under way: the
// calibration window ends some 110 us into the run and the descriptor's
// transfer takes about a millisecond.
constexpr Picoseconds kMidTransfer = 500 * kMicrosecond;

// A HOB list whose HOBs run on, without an end, past the 16 MiB that the
// marker search looks at.
HobListLayout EndlessHobList() {
  // Starts from a typical list and never calls End, so the list has no end-of-list HOB at all.
  HobListBuilder hobs;
  hobs.Typical();
  while (hobs.Size() <= MaxHobListBytes) hobs.Hob(kHobResourceDescriptor, 0xFFF8);
  // The loop ends only once the size exceeds MaxHobListBytes, because the test is <=. Each padding
  // HOB is 0xFFF8 bytes long, which fits the 16-bit HOB length and stays a multiple of 8.
  return hobs.Build();
}

// Each entry pairs a name and a description with a function that changes a Platform. Faults aimed
// at controller 1 go through its model or its PCI function.
const std::vector<NamedFault> faults = {
    // The status bits the transfer waits on, stuck either way.
    {"enable-status-stuck-0", "IC_ENABLE_STATUS.IC_EN reads 0: the controller never comes up",
     [](Platform &p) { Stuck(p, dw::IC_ENABLE_STATUS, 1, false); }},
    {"enable-status-stuck-1", "IC_ENABLE_STATUS.IC_EN reads 1, before enabling and after disabling",
     [](Platform &p) { Stuck(p, dw::IC_ENABLE_STATUS, 1, true); }},
    {"activity-stuck-0", "IC_STATUS.ACTIVITY reads 0 even while the bus is busy",
     [](Platform &p) { Stuck(p, dw::IC_STATUS, dw::STATUS_ACTIVITY, false); }},
    {"activity-stuck-1", "IC_STATUS.ACTIVITY reads 1: the controller never looks idle",
     [](Platform &p) { Stuck(p, dw::IC_STATUS, dw::STATUS_ACTIVITY, true); }},
    {"tfnf-stuck-0", "IC_STATUS.TFNF reads 0: the transmit FIFO looks full for ever",
     [](Platform &p) { Stuck(p, dw::IC_STATUS, dw::STATUS_TFNF, false); }},
    {"tfnf-stuck-1", "IC_STATUS.TFNF reads 1 and the FIFO is 2 deep: commands overflow",
     [](Platform &p) {
       // This entry puts a fresh controller with a 2-deep transmit FIFO, on the board's clock and
       // I2C rate, into controller 1's window. The new model has nothing on its bus, so the HID
       // device is attached again.
       I2cControllerSetup setup;
       setup.clockHz = p.i2cClockHz;
       setup.txFifoDepth = 2;
       Controller(p, kHidDeviceController)
           ->AttachWindow(std::make_shared<I2cController>(p.clock(), setup));
       Controller1(p).bus().Attach(kHidDeviceAddress, std::make_shared<HidI2cDevice>());
       // This comes after the new window is attached, because Controller1 resolves whichever model
       // is attached now. Sticking the bit earlier would mark the model that is replaced.
       Stuck(p, dw::IC_STATUS, dw::STATUS_TFNF, true);
     }},
    {"rfne-stuck-0", "IC_STATUS.RFNE reads 0: received bytes are never seen",
     [](Platform &p) { Stuck(p, dw::IC_STATUS, dw::STATUS_RFNE, false); }},
    {"rfne-stuck-1", "IC_STATUS.RFNE reads 1: the receive FIFO is read while empty",
     [](Platform &p) { Stuck(p, dw::IC_STATUS, dw::STATUS_RFNE, true); }},
    {"rfne-stuck-1-activity-clear", "IC_STATUS.RFNE reads 1 and ACTIVITY 0: bytes counted early",
     [](Platform &p) {
       // Both bits go in one entry, since two Stuck calls on IC_STATUS would leave only the last
       // one.
       Controller1(p).faults.stuck[dw::IC_STATUS] = {dw::STATUS_RFNE | dw::STATUS_ACTIVITY,
                                                     dw::STATUS_RFNE};
     }},
    {"ic-enable-reads-0", "IC_ENABLE.ENABLE reads 0 whatever was written",
     [](Platform &p) { Stuck(p, dw::IC_ENABLE, 1, false); }},
    {"tx-abrt-stuck-1", "TX_ABRT reads 1 from the start",
     [](Platform &p) { StuckAbortBit(p, true); }},
    {"tx-abrt-stuck-0", "no device answers and TX_ABRT never shows the abort",
     [](Platform &p) {
       // With no device the address is not acknowledged, so an abort has to happen. The stuck-low
       // bits then hide it in both status registers.
       RemoveHidDevice(p);
       StuckAbortBit(p, false);
     }},
    {"abort-masked-out-of-reset",
     "no device answers; an earlier user left controller 1 out of reset with IC_INTR_MASK 0",
     [](Platform &p) {
       RemoveHidDevice(p);
       // The earlier user's state includes an interrupt mask of 0, so the abort can show in the
       // raw status but not in the masked one.
       Controller1(p).LeaveOutOfReset(0);
     }},
    {"ic-con-all-ones", "IC_CON reads 0xFFFFFFFF",
     [](Platform &p) { Controller1(p).faults.conReadsAs = 0xFFFFFFFF; }},
    {"ic-con-zero", "IC_CON reads 0", [](Platform &p) { Controller1(p).faults.conReadsAs = 0; }},
    {"never-enables", "the controller never reports itself enabled",
     [](Platform &p) { Controller1(p).faults.enableStatusNeverSet = true; }},
    {"never-disables", "the controller never reports itself disabled once enabled",
     [](Platform &p) { Controller1(p).faults.enableStatusNeverCleared = true; }},
    {"tx-fifo-kept-full", "the transmit FIFO takes no command and TFNF reads 0",
     [](Platform &p) { Controller1(p).faults.txFifoKeptFull = true; }},
    {"rx-fifo-never-fills", "received bytes are lost; RFNE never shows",
     [](Platform &p) { Controller1(p).faults.rxFifoNeverFills = true; }},
    {"abort-left-pending", "an earlier user left a transmit abort pending",
     [](Platform &p) { Controller1(p).LeaveAbortPending(); }},

    // The device stopping part way: letting go of the bus (no acknowledge,
    // reads of all ones) or holding SCL low for good.
    {"device-gone-after-0", "the device answers nothing", &DeviceLetsGoAfter<0>},
    {"device-gone-after-1", "the device lets go after the register's low byte",
     &DeviceLetsGoAfter<1>},
    {"device-gone-after-2", "the device lets go after the register address", &DeviceLetsGoAfter<2>},
    {"device-gone-after-3", "the device lets go after the first descriptor byte",
     &DeviceLetsGoAfter<3>},
    {"device-gone-after-16", "the device lets go half way through the descriptor",
     &DeviceLetsGoAfter<16>},
    {"device-gone-after-31", "the device lets go before the last descriptor byte",
     &DeviceLetsGoAfter<31>},
    {"device-holds-clock-after-1", "the device holds SCL low after one byte",
     &DeviceHoldsClockAfter<1>},
    {"device-holds-clock-after-2", "the device holds SCL low after the register address",
     &DeviceHoldsClockAfter<2>},
    {"device-holds-clock-after-12", "the device holds SCL low ten bytes into the descriptor",
     &DeviceHoldsClockAfter<12>},
    {"device-holds-clock-after-31", "the device holds SCL low before the last byte",
     &DeviceHoldsClockAfter<31>},

    // An abort (arbitration lost) in each phase of the transaction.
    {"abort-after-address", "another master wins the bus right after the address",
     &ArbitrationLostAfter<0>},
    {"abort-in-write", "another master wins the bus after the register's low byte",
     &ArbitrationLostAfter<1>},
    {"abort-at-turn", "another master wins the bus after the register address",
     &ArbitrationLostAfter<2>},
    {"abort-in-read", "another master wins the bus five bytes into the read",
     &ArbitrationLostAfter<7>},
    {"abort-before-last", "another master wins the bus before the last byte",
     &ArbitrationLostAfter<31>},

    // The descriptor.
    {"descriptor-version-2", "the device's descriptor says version 2.00",
     [](Platform &p) { Device(p).descriptor[3] = 0x02; }},
    {"descriptor-all-ones", "the device answers with 30 bytes of 0xFF",
     [](Platform &p) { Device(p).descriptor.fill(0xFF); }},

    // The PM timer.
    {"pm-timer-absent", "nothing at port 0x1808: reads are all ones", &RemovePmTimer},
    {"pm-timer-frozen", "the PM timer never moves",
     [](Platform &p) { PmTimer(p, [](PmTimerSetup &t) { t.stopsAt = 0; }); }},
    {"pm-timer-stops-mid-window", "the PM timer stops 50 us into the window",
     [](Platform &p) { PmTimer(p, [](PmTimerSetup &t) { t.stopsAt = 50 * kMicrosecond; }); }},
    {"pm-timer-slow", "the PM timer counts a thousand times too slowly",
     [](Platform &p) { PmTimer(p, [](PmTimerSetup &t) { t.hz = kPmTimerHz / 1000; }); }},
    {"pm-timer-runs-down", "the PM timer counts down",
     [](Platform &p) { PmTimer(p, [](PmTimerSetup &t) { t.countsDown = true; }); }},
    {"pm-timer-bit-flickers", "the PM timer stands still but its bit 0 floats", &FlickeringPmTimer},

    // Configuration space.
    {"mirrors-garbage", "every mirror shows a pattern that is no configuration space",
     [](Platform &p) { Mirrors(p).views.fill(MirrorView::Garbage); }},
    {"mirror-garbage-with-device-id", "controller 1's mirror shows garbage whose Device ID matches",
     [](Platform &p) {
       // Only controller 1's mirror is changed to garbage. The garbage pattern itself is set on
       // the mirror area, not per view.
       Mirrors(p).views[kHidDeviceController] = MirrorView::Garbage;
       Mirrors(p).garbage = 0x51E951E9;
     }},
    {"vendor-id-all-ones", "controller 1 answers with Vendor ID 0xFFFF",
     [](Platform &p) { Controller(p, kHidDeviceController)->SetRaw(0x00, 2, 0xFFFF); }},
    {"controller-absent", "no function at controller 1",
     [](Platform &p) {
       // The function is removed at the device and function that the place table gives for
       // controller 1.
       p.pci.Remove(kControllerPlaces[kHidDeviceController].device,
                    kControllerPlaces[kHidDeviceController].function);
     }},
    {"bar0-zero", "controller 1's BAR0 takes no address and reads 0",
     [](Platform &p) {
       PciFunction &f = *Controller(p, kHidDeviceController);
       // One 8-byte write zeroes both halves, and making them read-only means the address written
       // at assignment also reads back 0.
       f.SetRaw(0x10, 8, 0);
       f.MakeReadOnly(0x10, 8);
     }},
    {"bar0-above-4gib", "controller 1's BAR0 upper half is wired to 1: registers above 4 GiB",
     [](Platform &p) { WiredBar0(p, {}, 1); }},
    {"bar0-io-space", "controller 1's BAR0 reads as an I/O BAR, 0x0000E001",
     [](Platform &p) { WiredBar0(p, 0x0000E001, 0); }},
    {"bar0-all-ones", "controller 1 goes away after its Vendor ID: BAR0 reads all ones",
     [](Platform &p) { WiredBar0(p, 0xFFFFFFFF, 0xFFFFFFFF); }},
    {"bar0-upper-all-ones", "controller 1's BAR0 upper half reads all ones",
     [](Platform &p) { WiredBar0(p, {}, 0xFFFFFFFF); }},
    {"bar0-garbage", "controller 1's BAR0 halves read garbage that looks like a 64-bit memory BAR",
     [](Platform &p) { WiredBar0(p, 0x5EC7F00C, 0x5EC7F00D); }},
    {"bar0-upper-garbage", "controller 1's 64-bit BAR0 has garbage in its upper half",
     [](Platform &p) { WiredBar0(p, {}, 0x0BADF00D); }},
    {"bar0-below-address-limit",
     "controller 1's BAR0 names the last page below the processor's limit",
     [](Platform &p) { Bar0NearAddressLimit(p, -1); }},
    {"bar0-at-address-limit", "controller 1's BAR0 names the first page past the processor's limit",
     [](Platform &p) { Bar0NearAddressLimit(p, 0); }},
    {"bar0-non-canonical", "a 52-bit processor; controller 1's BAR0 names 2^47, non-canonical",
     [](Platform &p) {
       // A high half of 0x8000 puts bit 15 of that dword at address bit 47, so the BAR names
       // 0x8000_0000_0000 = 2^47. That lies inside the 52-bit limit, and the low 0x4 marks a
       // 64-bit memory BAR.
       p.physicalAddressBits = 52;
       WiredBar0(p, 0x4, 0x8000);
     }},
    {"bar0-32-bit",
     "controller 1's BAR0 is a 32-bit BAR beside an I/O BAR1 reading 1; 8 GiB of RAM",
     [](Platform &p) {
       // The low half holds the boot address and stays writable. Only the next dword, BAR1, is
       // read-only with bit 0 set, which is how an I/O BAR reads.
       p.highRamTop = 0x240000000;
       PciFunction &f = *Controller(p, kHidDeviceController);
       f.SetRaw(0x10, 4, static_cast<std::uint32_t>(ControllerBar0AtBoot(kHidDeviceController)));
       WiredBar0(p, {}, 0x00000001);
     }},
    {"memory-decoding-off",
     "controller 1 keeps memory decoding off; controller 6 decodes the window it is given",
     [](Platform &p) {
       PciFunction &f = *Controller(p, kHidDeviceController);
       // In the PCI command register bit 1 enables memory decoding and bit 2 bus mastering. 0x0004
       // leaves memory off, and read-only keeps it off whatever the driver writes.
       f.SetRaw(0x04, 2, 0x0004);
       f.MakeReadOnly(0x04, 2);
       // Controller 6 gets a 64-bit memory BAR at 0xFE600000 and a device at the HID address, so a
       // window given to it has something answering.
       Controller(p, 6)->SetRaw(0x10, 4, 0xFE600004);
       ControllerModel(p, 6)->bus().Attach(kHidDeviceAddress, std::make_shared<HidI2cDevice>());
     }},
    {"stays-in-d3hot", "controller 1 stays in D3hot whatever its PMCSR is written",
     [](Platform &p) {
       PciFunction &f = *Controller(p, kHidDeviceController);
       // Power-state bits 1:0 read 3, which is D3hot, with the no-soft-reset bit set. Read-only
       // keeps any write to D0 from taking effect.
       f.SetRaw(kPciPmcsr, 1, kPmcsrNoSoftReset | 3);
       f.MakeReadOnly(kPciPmcsr, 1);
     }},

    // Register windows over what is not the controller's: the driver knows
    // where configuration space and its own image lie, and refuses them.
    {"bar0-in-ecam", "controller 1's BAR0 is wired to the hub's configuration space in ECAM",
     [](Platform &p) { WiredBar0(p, Low32(p.Values().ecamBase + 0xF8000) | 0x4, 0); }},
    {"bar0-in-ecam-last-bus", "controller 1's BAR0 is wired to ECAM's last page, bus 255",
     [](Platform &p) {
       // ECAM gives each bus 1 MiB, so the last 4 KiB below base + size is the last function's
       // space on the last bus.
       WiredBar0(p, Low32(p.Values().ecamBase + p.Values().ecamSize - 0x1000) | 0x4, 0);
     }},
    {"bar0-in-mirrors", "controller 1's BAR0 is wired to its own mirror in the mirror area",
     [](Platform &p) {
       WiredBar0(p, Low32(MirrorAddress(p.Values().mirrorAreaBase, kHidDeviceController)) | 0x4, 0);
     }},
    {"bar0-over-image", "controller 1's BAR0 is wired to the page where the firmware loaded the driver",
     [](Platform &p) { WiredBar0(p, Low32(kImageLoadBase) | 0x4, 0); }},
    {"bar0-over-image-data", "controller 1's BAR0 is wired to the image's data, its fourth page",
     [](Platform &p) { WiredBar0(p, Low32(kImageLoadBase + 0x3000) | 0x4, 0); }},
    {"bar0-is-probe-window",
     "the table names controller 4 alone, whose BAR0 is wired to the window the driver gives "
     "controller 1, where controller 1's device answers",
     [](Platform &p) {
       // Slot 0 of the table is patched to name controller 4 alone. Controller 4's BAR0 then
       // points at the probe window, which is controller 1's, where controller 1's device answers.
       PatchProbeTable(p, {{0, 4, kHidDeviceAddress}});
       PciFunction &f = *Controller(p, 4);
       f.SetRaw(0x10, 4, p.Values().probeBarAddress | 0x4);
       f.MakeReadOnly(0x10, 4);
     }},

    // The processor.
    {"cpuid-leaves-capped",
     "the extended CPUID leaves end at 0x80000004; leaf 0x80000008 answers 0",
     [](Platform &p) { p.maxExtendedLeaf = 0x80000004; }},
    {"cpuid-width-zero", "leaf 0x80000008 reports a physical-address width of 0",
     [](Platform &p) { p.reportedAddressBits = 0; }},
    {"cpuid-width-too-wide",
     "leaf 0x80000008 reports 60 bits on a 39-bit processor; controller 1's BAR0 names 2^40",
     [](Platform &p) {
       p.reportedAddressBits = 60;
       // A high half of 0x100 places the BAR at 0x100 << 32 = 2^40. That is past the processor's
       // real limit even though it lies within the 60 bits reported.
       WiredBar0(p, 0x4, 0x100);
     }},

    // The probe table, patched in the binary.
    {"table-index-out-of-range", "the table's first entry names controller 8, a good entry follows",
     [](Platform &p) {
       // The first field is the slot, so slot 0 holds the bad controller index and slot 1 a good
       // entry after it.
       PatchProbeTable(p, {{0, 8, kHidDeviceAddress}, {1, kHidDeviceController, kHidDeviceAddress}});
     }},
    {"table-without-terminator",
     "every slot of the table holds a failing entry, the first another, and none is a terminator",
     [](Platform &p) {
       // Every slot gets an entry for an address two past the device's. Slot 0 is then overwritten
       // with one for the address one past it, so no slot is left as a terminator.
       FillProbeTable(p, {0, kHidDeviceController, kHidDeviceAddress + 2});
       PatchProbeTable(p, {{0, kHidDeviceController, kHidDeviceAddress + 1}});
     }},
    {"table-value-longer-than-table",
     "the integrator's table value runs 8 bytes past the table, a non-canonical address",
     [](Platform &p) { p.probeTableTail.assign(8, 0xA5); }},

    // The time-stamp counter.
    {"tsc-stops-mid-transfer", "the counter stops half way through the descriptor",
     [](Platform &p) { p.tscStopsAt = kMidTransfer; }},
    {"tsc-stops-bus-held", "the counter stops while the device holds SCL low",
     [](Platform &p) {
       // The same stop time as tsc-stops-mid-transfer, with the device also holding SCL low after
       // twelve bytes.
       p.tscStopsAt = kMidTransfer;
       DeviceHoldsClockAfter<12>(p);
     }},
    {"tsc-stopped-never-enables", "the counter never moves and the controller never comes up",
     [](Platform &p) {
       p.tscStopsAt = 0;
       Controller1(p).faults.enableStatusNeverSet = true;
     }},
    {"tsc-coarse", "the counter moves only every 10 us, every few readings",
     [](Platform &p) { p.tscStep = 10 * kMicrosecond; }},
    {"tsc-jumps-back", "the counter jumps back by 2^40 ticks while the device holds SCL low",
     [](Platform &p) {
       p.tscAtZero = std::uint64_t{1} << 48;  // far enough from 0 not to wrap
       // Starting at 2^48 and stepping back 2^40 leaves the counter at 2^48 - 2^40, still far
       // above 0, while the device holds SCL low after twelve bytes.
       p.tscJumpsBackAt = kMidTransfer;
       p.tscJumpsBackBy = std::uint64_t{1} << 40;
       DeviceHoldsClockAfter<12>(p);
     }},

    // The firmware.
    {"locate-fails", "the settings protocol is not published",
     [](Platform &p) { p.firmware.settingsPublished = false; }},
    {"locate-warning", "LocateProtocol returns a warning with the interface",
     [](Platform &p) {
       // A status of 4 has no high error bit, so UEFI treats it as a warning, not a failure. The
       // interface is still handed over.
       p.firmware.locateStatus = 4;
       RemoveHidDevice(p);
     }},
    {"locate-warning-no-interface", "LocateProtocol returns a warning and no interface",
     [](Platform &p) {
       p.firmware.locateStatus = 4;
       // The same warning, but the interface pointer handed back is null.
       p.firmware.interfaceHandedOverNull = true;
       RemoveHidDevice(p);
     }},
    {"settings-block-null", "the interface's first member is null",
     [](Platform &p) {
       p.firmware.settingsBlockNull = true;
       RemoveHidDevice(p);
     }},
    {"settings-block-wraps",
     "the interface's first member is 0xFFFFFFFFFFFFFF00: byte 1020 wraps round to 0x2FC",
     [](Platform &p) {
       // 1020 is 0x3FC, and 0xFFFFFFFFFFFFFF00 + 0x3FC overflows 64 bits to 0x2FC.
       p.firmware.settingsBlockPointer = 0xFFFFFFFFFFFFFF00;
       RemoveHidDevice(p);
     }},
    {"settings-block-non-canonical",
     "the interface's first member is 0x7FFFFFFFFF00: byte 1020 lies past bit 47",
     [](Platform &p) {
       // 0x7FFFFFFFFF00 + 0x3FC = 0x8000000002FC, which sets bit 47.
       p.firmware.settingsBlockPointer = 0x7FFFFFFFFF00;
       RemoveHidDevice(p);
     }},

    // Platform values patched into the image that it cannot use.
    {"patched-ecam-base-unaligned", "the image's ECAM base is patched to 0xC0080000, not 1 MiB-aligned",
     [](Platform &p) { p.platformValuesPatch["EcamBase"] = 0xC0080000; }},
    {"patched-ecam-base-zero", "the image's ECAM base is patched to 0",
     [](Platform &p) { p.platformValuesPatch["EcamBase"] = 0; }},
    {"patched-ecam-base-non-canonical", "the image's ECAM base is patched to 2^47",
     [](Platform &p) { p.platformValuesPatch["EcamBase"] = std::uint64_t{1} << 47; }},
    {"patched-ecam-past-limit", "the image's ECAM base is patched to 2^36, past every processor's reach",
     [](Platform &p) { p.platformValuesPatch["EcamBase"] = std::uint64_t{1} << 36; }},
    {"patched-ecam-size-below-bus", "the image's ECAM size is patched to 512 KiB, less than bus 0",
     [](Platform &p) { p.platformValuesPatch["EcamSize"] = 0x80000; }},
    {"patched-pm-timer-port-unaligned", "the image's PM timer port is patched to 0x180A",
     [](Platform &p) { p.platformValuesPatch["PmTimerPort"] = 0x180A; }},
    {"patched-probe-window-in-ecam",
     "the image's probe window is patched to controller 1's own configuration space in ECAM",
     [](Platform &p) { p.platformValuesPatch["ProbeBarAddress"] = Low32(p.Values().ecamBase + 0xA9000); }},
    {"patched-probe-window-over-image", "the image's probe window is patched to its own first page",
     [](Platform &p) { p.platformValuesPatch["ProbeBarAddress"] = Low32(kImageLoadBase); }},
    {"patched-no-mirrors", "the image is patched to say the platform has no mirrors",
     [](Platform &p) { p.platformValuesPatch["MirrorAreaBase"] = 0; }},
    {"hob-zero-length", "a HOB of length 0 before the marker",
     [](Platform &p) {
       // The zero-length HOB sits between the typical HOBs and the marker, so a walk that steps by
       // each HOB's length stops making progress before it reaches the marker.
       SetHobList(p, HobListBuilder()
                         .Typical()
                         .Hob(kHobCpu, 0, 16)
                         .GuidHob(CalibrationHobGuid)
                         .End()
                         .Build());
     }},
    {"hob-no-end", "the HOB list has no end-of-list HOB",
     [](Platform &p) { SetHobList(p, HobListBuilder().Typical().Build(4096)); }},
    {"hob-endless", "HOBs run on without an end past 16 MiB",
     [](Platform &p) { SetHobList(p, EndlessHobList()); }},
    {"hob-marker-behind-end", "the marker lies behind the end-of-list HOB",
     [](Platform &p) {
       // The list ends properly, but the marker is placed only after the end-of-list HOB.
       SetHobList(p, HobListBuilder().Typical().End().GuidHob(CalibrationHobGuid).Build());
     }},
    {"config-table-without-hob-list", "the configuration table holds no HOB list",
     [](Platform &p) {
       auto &table = p.firmware.configurationTable;
       // Only the HOB list entries are erased; any other vendor tables stay in the configuration
       // table.
       std::erase_if(table,
                     [](const ConfigurationEntry &e) { return e.table == VendorTable::HobList; });
     }},
    {"config-table-empty", "the configuration table has no entries",
     [](Platform &p) { p.firmware.configurationTable.clear(); }},
    {"hob-list-null", "the HOB list entry's table pointer is null",
     [](Platform &p) {
       for (ConfigurationEntry &e : p.firmware.configurationTable) {
         // The entry stays in the table, so a search finds the HOB list's GUID but with a null
         // table.
         if (e.table == VendorTable::HobList) e.table = VendorTable::Null;
       }
     }},

    // The longest stall: a broken timer before a transfer that runs into its
    // deadline and a controller that never confirms it is off.
    {"worst-combination", "PM timer bit floating, device holds SCL low, controller never disables",
     [](Platform &p) {
       // Each part stalls in its own phase: the flickering timer during calibration, the held
       // clock in the transfer after the register address, and the enable status when the
       // controller is turned off.
       FlickeringPmTimer(p);
       DeviceHoldsClockAfter<2>(p);
       Controller1(p).faults.enableStatusNeverCleared = true;
     }},
};

}  // namespace

// Returns the one list built at static initialization; every caller shares the same entries.
const std::vector<NamedFault> &FaultMatrix() { return faults; }

}  // namespace sim
