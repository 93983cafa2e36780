// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/Presets.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "probe/ProbeTable.h"

#include "sim/PmTimer.h"
#include "sim/ReportPorts.h"
#include "startup/CalibrationGate.h"
#include "sim/I2cBoard.h"

namespace sim {

// Maps a controller index (0 to 7, the entries of kControllerPlaces) to its bus-0 place and
// returns the function there.
PciFunction *Controller(Platform &platform, unsigned index) {
  const ControllerPlace place = kControllerPlaces[index];
  return platform.pci.Find(place.device, place.function);
}

MirrorArea &Mirrors(Platform &platform) {
  // The mirror area is found as the window mapped at mirrorAreaBase. A board built with
  // mirrorAreaBase 0 maps none there, and a window of another type also fails the cast; either
  // case throws.
  auto *area = dynamic_cast<MirrorArea *>(platform.WindowAt(platform.Values().mirrorAreaBase));
  if (area == nullptr) throw std::logic_error("the board has no configuration-space mirrors");
  return *area;
}

// Rewrites the Device ID (two bytes at configuration offset 0x02) in place. Functions that are
// missing are skipped, so this still works after a controller has been removed.
void SetHub(Platform &platform, const HubModel &hub) {
  if (PciFunction *function = platform.pci.Find(kHubDevice, 0)) {
    function->SetRaw(0x02, 2, hub.hubDeviceId);
  }
  for (unsigned index = 0; index < 8; ++index) {
    if (PciFunction *controller = Controller(platform, index)) {
      controller->SetRaw(0x02, 2, hub.controllerIds[index]);
    }
  }
}

void PatchProbeTable(Platform &platform, const std::vector<PatchedEntry> &entries) {
  for (const PatchedEntry &e : entries) {
    // Slot n starts n entries into the table; for slot 1 that is sizeof(ProbeEntry). The patch is
    // a map, so a later entry for the same slot overwrites the earlier one's bytes.
    const std::size_t at = e.slot * sizeof(ProbeEntry);
    platform.probeTablePatch[at + offsetof(ProbeEntry, ControllerIndex)] = e.controllerIndex;
    platform.probeTablePatch[at + offsetof(ProbeEntry, TargetAddress)] = e.targetAddress;
    // The descriptor register is written low byte first, giving 0x0001.
    platform.probeTablePatch[at + offsetof(ProbeEntry, DescriptorRegister)] = 0x01;
    platform.probeTablePatch[at + offsetof(ProbeEntry, DescriptorRegister) + 1] = 0x00;
  }
}

// Lays out one whole entry in memory and copies its bytes, so the layout follows ProbeEntry
// itself. Any previous every-slot bytes are replaced.
void FillProbeTable(Platform &platform, const PatchedEntry &entry) {
  ProbeEntry bytes{};
  bytes.ControllerIndex = entry.controllerIndex;
  bytes.TargetAddress = entry.targetAddress;
  bytes.DescriptorRegister = 0x0001;
  platform.probeTableEverySlot.resize(sizeof bytes);
  std::memcpy(platform.probeTableEverySlot.data(), &bytes, sizeof bytes);
}

// The order matters. The PCI functions exist before the mirror window, which is given the bus, and
// before SetHub or Remove in the variants. The I2C controllers come after the PCI functions.
void BuildDefaultBoard(Platform &platform) {
  PciFunctionSetup hub;
  hub.vendorId = kSimVendorId;
  hub.deviceId = kSeries5Hub.hubDeviceId;
  // Sets the PCI command register's I/O space, memory space and bus master enable bits (bits 0 to
  // 2).
  hub.command = 0x0007;
  hub.bar0Low = 0;
  platform.pci.Add(kHubDevice, 0, hub);

  for (unsigned index = 0; index < 8; ++index) {
    PciFunctionSetup controller;
    controller.vendorId = kSimVendorId;
    controller.deviceId = kSeries5Hub.controllerIds[index];
    // Bits 2:1 = 10b mark a 64-bit memory BAR. Index 3, for example, gives 0xFE706000 | 0x4 =
    // 0xFE706004.
    controller.bar0Low = static_cast<std::uint32_t>(ControllerBar0AtBoot(index)) | 0x4;
    controller.interruptPin = 1;  // INTA#: the controller's interrupt output
    const ControllerPlace place = kControllerPlaces[index];
    platform.pci.Add(place.device, place.function, controller);
  }
  // With mirrorAreaBase 0 no window is mapped, and Mirrors() on such a board throws.
  if (platform.Values().mirrorAreaBase != 0) {
    platform.MapWindow(platform.Values().mirrorAreaBase, std::make_shared<MirrorArea>(platform.pci));
  }

  PmTimerSetup timer;
  timer.valueAtZero = 0x3A5C10;  // counting since power-on
  AttachPmTimer(platform, timer);
  // Replaces the firmware's HOB lists with exactly one typical list, the list that BuildMarkerHob
  // overwrites.
  platform.firmware.hobLists = {TypicalHobList()};
  platform.firmware.configurationTable = TypicalConfigurationTable();
  AttachI2cControllers(platform);
  AttachReportPorts(platform);
}

namespace {

// Each variant first builds the default board and then changes one part of it, so it relies on the
// parts that board created.
void BuildNoSettings(Platform &platform) {
  BuildDefaultBoard(platform);
  platform.firmware.settingsPublished = false;
}

void BuildSeries4(Platform &platform) {
  BuildDefaultBoard(platform);
  SetHub(platform, kSeries4Hub);
}

void BuildUnknownHub(Platform &platform) {
  BuildDefaultBoard(platform);
  SetHub(platform, kUnknownHub);
}

void BuildViaMirror(Platform &platform) {
  BuildDefaultBoard(platform);
  Mirrors(platform).views[1] = MirrorView::Shows;
}

void BuildControllerAbsent(Platform &platform) {
  BuildDefaultBoard(platform);
  const ControllerPlace place = kControllerPlaces[1];
  platform.pci.Remove(place.device, place.function);
}

void BuildMarkerHob(Platform &platform) {
  BuildDefaultBoard(platform);
  platform.firmware.hobLists[0] =
      HobListBuilder().Typical().GuidHob(CalibrationHobGuid).End().Build();
}

// Only the width changes. RAM stays at its default, and Fault judges every access against the new
// width.
template <unsigned Bits>
void BuildAddressBits(Platform &platform) {
  BuildDefaultBoard(platform);
  platform.physicalAddressBits = Bits;
}

void BuildNoPmTimer(Platform &platform) {
  BuildDefaultBoard(platform);
  RemovePmTimer(platform);
}

// FindPreset returns the first entry whose name matches, so a repeated name would hide the later
// entry.
const std::vector<Preset> presets = {
    {"default", "series-5 hub, controllers mapped by firmware, settings protocol published",
     &BuildDefaultBoard},
    {"no-settings", "the settings protocol is not published", &BuildNoSettings},
    {"series-4", "a series-4 hub and its controllers", &BuildSeries4},
    {"unknown-hub", "a hub of no known series", &BuildUnknownHub},
    {"via-mirror", "controller 1 shows its configuration space in its mirror", &BuildViaMirror},
    {"controller-absent", "no function answers at controller 1 (Vendor ID reads all ones)",
     &BuildControllerAbsent},
    {"marker-hob", "the HOB list holds the marker HOB that skips the calibration window",
     &BuildMarkerHob},
    {"no-pm-timer", "no PM timer at port 0x1808 (reads all ones)", &BuildNoPmTimer},
    {"device-absent", "no device answers at the HID device's address", &BuildHidDeviceAbsent},
    {"bad-descriptor", "the HID device's descriptor says version 2.00",
     &BuildHidDeviceWrongDescriptor},
    {"bus-held-low", "the HID device holds SCL low after 12 bytes",
     &BuildHidDeviceHoldsClock},
    {"other-controllers",
     "no device on controller 1; HID devices on controllers 4 (0x2C) and 6 (0x15), for "
     "HidProbeDxe-multi.efi",
     &BuildDevicesOnOtherControllers},
    {"memory-beside", "a 256-byte serial memory at 0x50 beside the HID device on controller 1",
     &BuildMemoryBesideHidDevice},
    {"never-disables", "controller 1 never reports itself disabled",
     &BuildControllerNeverDisables},
    {"46-bit-addresses", "a processor with 46 physical address bits (the default has 39)",
     &BuildAddressBits<46>},
    {"52-bit-addresses", "a processor with 52 physical address bits, the most x86-64 allows",
     &BuildAddressBits<52>},
};

}  // namespace

const std::vector<Preset> &Presets() { return presets; }

// Compares names exactly, including case. Returns null when no preset has the name.
const Preset *FindPreset(std::string_view name) {
  for (const Preset &preset : presets) {
    if (name == preset.name) return &preset;
  }
  return nullptr;
}

}  // namespace sim
