#include "sim/Presets.h"

#include "sim/PmTimer.h"
#include "startup/CalibrationGate.h"

namespace sim {

PciFunction *Controller(Platform &platform, unsigned index) {
  const ControllerPlace place = kControllerPlaces[index];
  return platform.pci.Find(place.device, place.function);
}

void BuildDefaultBoard(Platform &platform) {
  PciFunctionSetup hub;
  hub.vendorId = kSimVendorId;
  hub.deviceId = kHubSeries5DeviceId;
  hub.command = 0x0007;
  hub.bar0Low = 0;
  platform.pci.Add(kHubDevice, 0, hub);

  for (unsigned index = 0; index < 8; ++index) {
    PciFunctionSetup controller;
    controller.vendorId = kSimVendorId;
    controller.deviceId = kSeries5ControllerIds[index];
    controller.bar0Low = static_cast<std::uint32_t>(ControllerBar0AtBoot(index)) | 0x4;
    const ControllerPlace place = kControllerPlaces[index];
    platform.pci.Add(place.device, place.function, controller);
  }

  PmTimerSetup timer;
  timer.valueAtZero = 0x3A5C10;  // counting since power-on
  AttachPmTimer(platform, timer);
  platform.firmware.hobLists = {TypicalHobList()};
  platform.firmware.configurationTable = TypicalConfigurationTable();
}

namespace {

void BuildNoSettings(Platform &platform) {
  BuildDefaultBoard(platform);
  platform.firmware.settingsPublished = false;
}

void BuildMarkerHob(Platform &platform) {
  BuildDefaultBoard(platform);
  platform.firmware.hobLists[0] =
      HobListBuilder().Typical().GuidHob(CalibrationHobGuid).End().Build();
}

void BuildNoPmTimer(Platform &platform) {
  BuildDefaultBoard(platform);
  RemovePmTimer(platform);
}

const std::vector<Preset> presets = {
    {"default", "series-5 hub, controllers mapped by firmware, settings protocol published",
     &BuildDefaultBoard},
    {"no-settings", "the settings protocol is not published", &BuildNoSettings},
    {"marker-hob", "the HOB list holds the marker HOB that skips the calibration window",
     &BuildMarkerHob},
    {"no-pm-timer", "no PM timer at port 0x1808 (reads all ones)", &BuildNoPmTimer},
};

}  // namespace

const std::vector<Preset> &Presets() { return presets; }

const Preset *FindPreset(std::string_view name) {
  for (const Preset &preset : presets) {
    if (name == preset.name) return &preset;
  }
  return nullptr;
}

}  // namespace sim
