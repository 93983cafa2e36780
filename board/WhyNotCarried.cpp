// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a case changes beyond the served functions, found by comparing its
// platform with the default board's: a new preset or fault is judged by what
// it does, not by a list that must be kept up to date.
#include <cstring>

#include "board/BoardCase.h"
#include "runner/Text.h"
#include "sim/Firmware.h"
#include "sim/MirrorArea.h"
#include "sim/PmTimer.h"
#include "sim/Presets.h"

namespace board {

namespace {

constexpr std::uint16_t kBar0 = 0x10;
constexpr std::uint16_t kBar0Upper = 0x14;
// QEMU's proxy sizes seven dwords from BAR0 on: the six BARs and the one
// after them.
constexpr unsigned kSizedByQemu = 7;

bool SameConfiguration(const sim::PciFunction *a, const sim::PciFunction *b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (std::uint16_t offset = 0; offset < 0x1000; offset += 4) {
    if (a->ReadConfig(offset, 4) != b->ReadConfig(offset, 4)) return false;
  }
  return true;
}

bool SameMirrors(sim::Platform &a, sim::Platform &b) {
  const sim::MirrorArea &x = sim::Mirrors(a), &y = sim::Mirrors(b);
  if (x.views != y.views) return false;
  for (const sim::MirrorView view : x.views) {
    if (view == sim::MirrorView::Garbage && x.garbage != y.garbage) return false;
  }
  return true;
}

// The timer's readings at moments around the calibration window and well
// after it, two at each (a floating bit shows on every other reading).
std::vector<std::uint32_t> PmTimerReadings(sim::Platform &platform) {
  std::vector<std::uint32_t> readings;
  for (const sim::Picoseconds at : {sim::Picoseconds{0}, 10 * sim::kMicrosecond, 60 * sim::kMicrosecond,
                                    sim::kMillisecond, sim::kSecond}) {
    platform.clock().Advance(at - platform.clock().Now());
    for (int i = 0; i < 2; ++i) {
      sim::PortDevice *timer = platform.PortAt(platform.Values().pmTimerPort);
      readings.push_back(timer == nullptr ? 0xFFFFFFFFu : timer->In32());
    }
  }
  return readings;
}

bool SameFirmware(const sim::FirmwareSetup &a, const sim::FirmwareSetup &b) {
  if (a.configurationTable.size() != b.configurationTable.size() || a.hobLists.size() != b.hobLists.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.configurationTable.size(); ++i) {
    const sim::ConfigurationEntry &x = a.configurationTable[i], &y = b.configurationTable[i];
    if (std::memcmp(&x.vendorGuid, &y.vendorGuid, sizeof x.vendorGuid) != 0 || x.table != y.table ||
        x.hobList != y.hobList) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.hobLists.size(); ++i) {
    if (a.hobLists[i].bytes != b.hobLists[i].bytes || a.hobLists[i].allocation != b.hobLists[i].allocation) {
      return false;
    }
  }
  return a.imageHandle == b.imageHandle && a.settingsPublished == b.settingsPublished &&
         a.locateStatus == b.locateStatus && a.settingsBlockNull == b.settingsBlockNull &&
         a.interfaceHandedOverNull == b.interfaceHandedOverNull &&
         a.settingsBlockPointer == b.settingsBlockPointer &&
         a.settingsBlockSize == b.settingsBlockSize && a.hidDeviceFlagAtStart == b.hidDeviceFlagAtStart &&
         a.numberOfTableEntries == b.numberOfTableEntries;
}

// BAR0 must lie below 4 GiB; and QEMU's proxy sizes each BAR once, as it
// starts, by writing all ones and reading back, and registers a BAR of that
// size: a size that is not a power of two stops QEMU. Tried on a copy, so the
// case's function is untouched.
void CheckBars(const sim::PciFunction &served, const std::string &name, std::vector<std::string> &why) {
  sim::PciFunction copy = served;
  copy.WriteConfig(kBar0Upper, 4, 0);
  if (const std::uint64_t upper = copy.ReadConfig(kBar0Upper, 4); upper != 0) {
    why.push_back(name + ": BAR0's upper half reads " + runner::Hex(upper) +
                  " whatever is written, a register window above 4 GiB, which the proxy cannot "
                  "map (it registers every BAR it sizes as a 32-bit BAR)");
  }
  for (unsigned bar = 0; bar < kSizedByQemu; ++bar) {
    const auto offset = static_cast<std::uint16_t>(kBar0 + 4 * bar);
    const std::uint64_t original = copy.ReadConfig(offset, 4);
    copy.WriteConfig(offset, 4, 0xFFFFFFFF);
    const auto sized = static_cast<std::uint32_t>(copy.ReadConfig(offset, 4));
    copy.WriteConfig(offset, 4, original);
    const std::uint32_t size = ~(sized & 0xFFFFFFF0u) + 1;
    if (size != 0 && (size & (size - 1)) != 0) {
      why.push_back(name + ": BAR" + std::to_string(bar) + " reads " + runner::Hex(sized) +
                    " after QEMU's proxy writes all ones to size it, which gives no power-of-two "
                    "size: QEMU would stop");
    }
  }
}

}  // namespace

std::vector<std::string> WhyNotCarried(const BoardCase &boardCase,
                                       const std::vector<FunctionPlace> &served) {
  const auto asked = BuildCase(boardCase);
  // The default board where the board's firmware placed ECAM and the timer.
  BoardCase defaultBoard;
  defaultBoard.values = boardCase.values;
  const auto reference = BuildCase(defaultBoard);
  sim::Platform &a = *asked, &b = *reference;
  std::vector<std::string> why;
  const auto unless = [&why](bool same, const char *reason) {
    if (!same) why.push_back(reason);
  };

  unless(SameConfiguration(a.pci.Find(sim::kHubDevice, 0), b.pci.Find(sim::kHubDevice, 0)),
         "it changes the hub's function (bus 0 device 31), which tells the hub's series: the "
         "board's is QEMU's own LPC bridge");
  unless(SameMirrors(a, b),
         "it changes the controllers' configuration-space mirrors at 0xFE020000: the board has "
         "none, and QEMU answers there");
  unless(SameFirmware(a.firmware, b.firmware),
         "it changes the firmware side (the settings protocol, the configuration table, the HOB "
         "list): the board's firmware is OVMF with the test's settings publisher");
  unless(a.probeTablePatch == b.probeTablePatch && a.probeTableEverySlot == b.probeTableEverySlot &&
             a.probeTableTail == b.probeTableTail,
         "it patches the driver's probe table: the board runs the image its firmware was built with");
  unless(a.platformValuesPatch == b.platformValuesPatch,
         "it patches the driver's platform values: the board runs the image as its firmware build "
         "patched it");
  unless(a.tscHz == b.tscHz && a.tscAtZero == b.tscAtZero && a.tscStopsAt == b.tscStopsAt &&
             a.tscJumpsBackAt == b.tscJumpsBackAt && a.tscJumpsBackBy == b.tscJumpsBackBy &&
             a.tscStep == b.tscStep,
         "it changes the time-stamp counter: the board's is the processor's, as QEMU runs it");
  unless(a.maxExtendedLeaf == b.maxExtendedLeaf && a.reportedAddressBits == b.reportedAddressBits,
         "it changes the processor's CPUID leaves: the board's are QEMU's");
  unless(a.physicalAddressBits == b.physicalAddressBits && a.lowRamTop == b.lowRamTop &&
             a.highRamTop == b.highRamTop,
         "it changes the processor's physical-address width or the memory map: the board's are "
         "QEMU's");
  unless(a.interruptsEnabled == b.interruptsEnabled && a.unclaimedReadValue == b.unclaimedReadValue,
         "it changes the processor's interrupt flag or what a read of nothing returns: the board's "
         "are QEMU's");
  // Last: reading the timers moves the clocks.
  unless(PmTimerReadings(a) == PmTimerReadings(b),
         "it changes the PM timer: the board's is QEMU's own");

  for (const FunctionPlace place : served) {
    const std::string name = PlaceName(place);
    if (!ControllerAt(place)) {
      why.push_back(name + " is not one of the hub's I2C controllers");
      continue;
    }
    const sim::PciFunction *function = a.pci.Find(place.device, place.function);
    if (function == nullptr) {
      why.push_back("no function at " + name +
                    " in this case: the board has none there when its proxy is left out of the "
                    "machine");
      continue;
    }
    CheckBars(*function, name, why);
  }
  return why;
}

}  // namespace board
