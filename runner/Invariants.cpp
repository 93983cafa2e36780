// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "runner/Invariants.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "runner/PlatformRules.h"
#include "runner/StallBound.h"
#include "sim/Firmware.h"
#include "sim/I2cBoard.h"
#include "sim/MirrorArea.h"
#include "sim/Presets.h"

namespace runner {

namespace {

// The platform contract the driver works to, stated here on its own so that
// the checker does not take the driver's word for it.
constexpr unsigned kPreparedController = 1;
constexpr std::uint16_t kVendorId = 0x00, kDeviceId = 0x02, kCommand = 0x04, kBar0Low = 0x10,
                        kBar0High = 0x14, kPmcsr = 0x84;
constexpr std::uint64_t kWindowSize = 0x1000;
constexpr std::uint64_t kIcCon = 0x00, kIcTar = 0x04, kIcDataCmd = 0x10, kIcFsSclHcnt = 0x1C,
                        kIcFsSclLcnt = 0x20, kIcEnable = 0x6C, kIcStatus = 0x70, kIcSdaHold = 0x7C,
                        kIcEnableStatus = 0x9C, kResetControl = 0x204;
constexpr std::uint64_t kActivity = 0x01, kReadCommand = 0x100;
constexpr std::size_t kDescriptorLength = 30;
constexpr std::uint8_t kValidHeader[4] = {0x1E, 0x00, 0x00, 0x01};
// Reads and writes of the preparation, and writes of the restore.
constexpr std::size_t kPrepareAccesses = 16, kRestoreAccesses = 4;

std::string Format(const char *format, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

std::string Hex(std::uint64_t value) {
  return Format("0x%llx", static_cast<unsigned long long>(value));
}

bool IsDevice(const sim::Access &a) { return a.op == sim::Op::Read || a.op == sim::Op::Write; }

// Where the board decodes a controller's configuration space.
std::uint64_t EcamOf(const sim::Platform &platform, unsigned controller) {
  const sim::ControllerPlace place = sim::kControllerPlaces[controller];
  return sim::FunctionEcamBase(platform.Values(), place.device, place.function);
}

// The window a memory BAR0 names: only a 64-bit BAR (type 2, bits 2:1) has
// its upper half in BAR1; beside a 32-bit one BAR1 is a BAR of its own.
constexpr std::uint64_t kBarIoSpace = 0x1, kBarTypeMask = 0x6, kBarType64 = 0x4;
std::uint64_t WindowBase(std::uint64_t barLow, std::uint64_t barHigh) {
  const std::uint64_t upper = (barLow & kBarTypeMask) == kBarType64 ? barHigh : 0;
  return (upper << 32) + (barLow & 0xFFFFF000u);
}

bool PlatformUsable(const sim::PlatformValues &v) { return WhyPlatformUnusable(v).empty(); }

// Whether the interface the firmware hands over leads to the settings block:
// handed over at all, with the block's own address in its first member.
bool SettingsBlockReachable(const sim::FirmwareSetup &firmware) {
  return !firmware.interfaceHandedOverNull && !firmware.settingsBlockNull &&
         !firmware.settingsBlockPointer;
}

// How many of the run's stores went to HidDeviceFlag (when it saw them).
std::size_t HidDeviceFlagStores(const RunResult &result) {
  std::size_t stores = 0;
  for (const MemoryWrite &w : result.memoryWrites) {
    if (w.region == MemoryWrite::Region::SettingsBlock && w.offset == sim::kHidDeviceFlagOffset) {
      ++stores;
    }
  }
  return stores;
}

// The width the processor gives: leaf 0x80000008 when the extended leaves
// reach it and it reports a width some processor has (36 to 52), else the
// least there is.
unsigned TrustedAddressBits(const sim::Platform &platform) {
  if (platform.maxExtendedLeaf < sim::kCpuidAddressSizes) return 36;
  const unsigned bits = platform.reportedAddressBits.value_or(
      static_cast<std::uint8_t>(platform.physicalAddressBits));
  return bits < 36 || bits > 52 ? 36 : bits;
}

// What a register window is as the walk found it: BAR0, and the function's
// decoding when the walk read it.
struct FoundWindow {
  std::uint64_t barLow;
  std::uint64_t base;
  std::uint16_t command;
  std::uint8_t pmcsr;
};

// Why BAR0 names no register window the driver may store through, or empty
// when it does: a memory BAR with a base that is not 0, canonical and below
// the width the processor gives, that its function decodes (memory decoding
// on, in D0); clear of configuration space (ECAM as the image names it, the
// mirror area) and of the image's own pages; and, for any controller but
// the prepared one, not the window the driver gave the prepared controller.
std::string NoWindow(const FoundWindow &w, unsigned controller, const sim::Platform &platform,
                     const sim::PlatformValues &image) {
  const unsigned bits = std::min(TrustedAddressBits(platform), sim::kCanonicalAddressBits);
  if ((w.barLow & kBarIoSpace) != 0) return "an I/O BAR";
  if (w.base == 0) return "base 0";
  if ((w.base >> bits) != 0) return "past the processor's reach";
  if ((w.command & 0x2) == 0) return "memory decoding off";
  if ((w.pmcsr & 0x3) != 0) return "not in D0";
  switch (ClashWithPlatform(image, platform, w.base)) {
    case PlatformClash::Ecam: return "in ECAM";
    case PlatformClash::MirrorArea: return "in the mirror area";
    case PlatformClash::DriverImage: return "over the driver's image";
    case PlatformClash::None: break;
  }
  if (controller != kPreparedController && w.base == image.probeBarAddress) {
    return "the prepared controller's window";
  }
  return {};
}

// The controllers' configuration spaces as they stood at each access of the
// trace: as found, changed by every configuration write before it (through
// ECAM, or a mirror that shows the function).
class ConfigurationReplay {
 public:
  ConfigurationReplay(const PlatformAtStart &atStart, const sim::Platform &platform,
                      const std::vector<sim::Access> &trace)
      : functions_(atStart.configuration),
        platform_(platform),
        mirrors_(dynamic_cast<const sim::MirrorArea *>(
            platform.WindowAt(platform.Values().mirrorAreaBase))),
        t_(trace) {}

  // Controller `index`'s function just before access `i`, or null when none
  // answers there. Calls go forward through the trace.
  const sim::PciFunction *Before(std::size_t i, unsigned index) {
    for (; next_ < i && next_ < t_.size(); ++next_) {
      const sim::Access &a = t_[next_];
      if (a.op != sim::Op::Write) continue;
      std::uint16_t reg = 0;
      if (const std::optional<unsigned> c = ControllerOf(a.address, &reg)) {
        if (functions_[*c]) functions_[*c]->WriteConfig(reg, a.width, a.value);
      }
    }
    return functions_[index] ? &*functions_[index] : nullptr;
  }

 private:
  std::optional<unsigned> ControllerOf(std::uint64_t address, std::uint16_t *reg) const {
    *reg = static_cast<std::uint16_t>(address & 0xFFF);
    for (unsigned index = 0; index < 8; ++index) {
      const bool shown = mirrors_ != nullptr && mirrors_->views[index] == sim::MirrorView::Shows;
      if (address - EcamOf(platform_, index) < 0x1000 ||
          (shown &&
           address - sim::MirrorAddress(platform_.Values().mirrorAreaBase, index) < 0x1000)) {
        return index;
      }
    }
    return std::nullopt;
  }

  std::array<std::optional<sim::PciFunction>, 8> functions_;
  const sim::Platform &platform_;
  const sim::MirrorArea *mirrors_;
  const std::vector<sim::Access> &t_;
  std::size_t next_ = 0;
};

// Why a store at `address` does not reach the window `function` decodes, or
// empty when it does: the window answers only for a memory BAR0, with memory
// decoding on, in D0, at the base BAR0 holds.
std::string OutsideDecodedWindow(const sim::PciFunction *function, std::uint64_t address) {
  if (function == nullptr) return "no function answers";
  const std::uint64_t barLow = function->ReadConfig(kBar0Low, 4);
  if ((barLow & kBarIoSpace) != 0) return "its BAR0 is an I/O BAR";
  if ((function->ReadConfig(kCommand, 2) & 0x2) == 0) return "its memory decoding is off";
  if ((function->ReadConfig(kPmcsr, 1) & 0x3) != 0) return "it is not in D0";
  const std::uint64_t base = WindowBase(barLow, function->ReadConfig(kBar0High, 4));
  if (address - base >= kWindowSize) return "its window lies at " + Hex(base);
  return {};
}

bool ValidHeader(const std::uint8_t *bytes, std::size_t size) {
  return size >= 4 && std::memcmp(bytes, kValidHeader, 4) == 0;
}

// One probe entry as the trace shows it: the stretch from the mirror read
// that resolves its controller to the next entry's, and what happened in it.
struct EntryFacts {
  std::size_t begin = 0, end = 0;  // trace indices
  unsigned controller = 0;
  bool absent = false;  // refused by its index, Vendor ID all ones, or never read
  std::optional<std::uint64_t> registerBase;  // a window the driver may store through
  std::string noWindow;                       // why BAR0 named none, when it named none
  std::vector<std::uint8_t> received;  // IC_DATA_CMD reads, in order
  std::size_t readCommands = 0;        // read commands queued
  bool completed = false;              // ACTIVITY clear after the last byte and command
  bool disabled = false;               // disabled and confirmed after the last byte
  std::vector<std::uint64_t> resetControlWrites;

  // Whether the entry succeeded, by the hardware's account: a window, the
  // whole descriptor read, a valid header, the bus idle, the controller off.
  bool Succeeded() const {
    return !absent && registerBase && received.size() == kDescriptorLength &&
           ValidHeader(received.data(), received.size()) && completed && disabled;
  }
};

class Checker {
 public:
  Checker(const PlatformAtStart &atStart, sim::Platform &platform, const RunResult &result)
      : atStart_(atStart),
        platform_(platform),
        result_(result),
        image_(result.platformValues),
        t_(platform.trace().Entries()) {}

  std::vector<Violation> Run();

 private:
  void Fail(Invariant invariant, std::string detail) {
    violations_.push_back({invariant, std::move(detail)});
  }
  std::size_t TableEntries() const;
  void CheckEnding();
  void CheckPreparedController();
  void CheckResetControlModels();
  void CheckWalk(std::size_t locate);
  void CheckDeviceWrites(std::size_t walkBegin, std::size_t walkEnd);
  void CheckProbeTable();
  void CheckStatusAndFlag(EFI_STATUS locateStatus);
  void CheckMemoryWrites();
  void CheckEntryWrites();
  EntryFacts Analyse(std::size_t begin, std::size_t end, unsigned controller);

  // Where an entry's accesses begin: the read of its mirror's Device ID, or,
  // where the image says there are no mirrors, of its Vendor ID through ECAM.
  std::uint64_t EntryStart(unsigned controller) const {
    return image_.mirrorAreaBase != 0
               ? sim::MirrorAddress(image_.mirrorAreaBase, controller) + kDeviceId
               : EcamOf(platform_, controller) + kVendorId;
  }
  void CheckRefusedPlatform(std::size_t locate);

  const PlatformAtStart &atStart_;
  sim::Platform &platform_;
  const RunResult &result_;
  const sim::PlatformValues &image_;  // the platform values the driver ran with
  const std::vector<sim::Access> &t_;
  std::vector<EntryFacts> entries_;  // the entries the walk visited, in order
  bool walkRan_ = false;
  bool walkReadable_ = true;
  std::vector<Violation> violations_;
};

std::size_t Checker::TableEntries() const {
  std::size_t n = 0;
  while (n < result_.probeTableBefore.size() &&
         result_.probeTableBefore[n].ControllerIndex != ProbeTableEnd) {
    ++n;
  }
  return n;
}

void Checker::CheckEnding() {
  if (!result_.returned) {
    Fail(Invariant::Returned, "the run was stopped: " + result_.failure);
    return;
  }
  const StallBound bound = StallBoundFor(platform_);
  const sim::Picoseconds limit = bound.Total(TableEntries());
  if (platform_.clock().Now() > limit) {
    Fail(Invariant::WithinStallBound,
         Format("returned after %.6f ms of simulated time; the bound for %zu entries is %.6f ms",
                static_cast<double>(platform_.clock().Now()) / sim::kMillisecond, TableEntries(),
                static_cast<double>(limit) / sim::kMillisecond));
  }
  if (result_.interruptsEnabledAtReturn != result_.interruptsEnabledAtEntry) {
    Fail(Invariant::InterruptFlag,
         std::string("interrupts ") + (result_.interruptsEnabledAtEntry ? "enabled" : "masked") +
             " at entry, " + (result_.interruptsEnabledAtReturn ? "enabled" : "masked") +
             " at return");
  }
}

void Checker::CheckPreparedController() {
  if (!atStart_.prepared) return;
  const sim::ControllerPlace place = sim::kControllerPlaces[kPreparedController];
  const sim::PciFunction *function = platform_.pci.Find(place.device, place.function);
  if (function == nullptr) return;
  const PlatformAtStart::Saved &found = *atStart_.prepared;
  const struct {
    const char *name;
    std::uint64_t found, now;
  } registers[] = {
      {"PMCSR[7:0]", found.pmcsrLow, function->ReadConfig(kPmcsr, 1)},
      {"Command", found.command, function->ReadConfig(kCommand, 2)},
      {"BAR0[31:0]", found.bar0Low, function->ReadConfig(kBar0Low, 4)},
      {"BAR0[63:32]", found.bar0High, function->ReadConfig(kBar0High, 4)},
  };
  for (const auto &r : registers) {
    if (r.found != r.now) {
      Fail(Invariant::PreparedController,
           Format("controller %u %s found %s, left %s", kPreparedController, r.name,
                  Hex(r.found).c_str(), Hex(r.now).c_str()));
    }
  }
}

// Whatever the trace says, a controller model that was let out of reset must
// be held in reset again.
void Checker::CheckResetControlModels() {
  for (unsigned index = 0; index < 8; ++index) {
    sim::I2cController *model = sim::ControllerModel(platform_, index);
    if (model == nullptr || !atStart_.resetControl[index]) continue;
    const std::uint32_t now = model->Peek(sim::dw::RESETS);
    if (now != *atStart_.resetControl[index] && now != 0) {
      Fail(Invariant::ResetControl,
           Format("controller %u's reset control went from %s to %s", index,
                  Hex(*atStart_.resetControl[index]).c_str(), Hex(now).c_str()));
    }
  }
}

EntryFacts Checker::Analyse(std::size_t begin, std::size_t end, unsigned controller) {
  EntryFacts e;
  e.begin = begin;
  e.end = end;
  e.controller = controller;
  std::vector<std::uint64_t> bases = {EcamOf(platform_, controller)};
  if (image_.mirrorAreaBase != 0) bases.push_back(sim::MirrorAddress(image_.mirrorAreaBase, controller));
  std::optional<std::uint64_t> config, barLow, barHigh, command;
  std::size_t windowFrom = end;  // the register window is used only after BAR0 is read
  std::size_t lastByte = begin;
  for (std::size_t i = begin; i < end; ++i) {
    const sim::Access &a = t_[i];
    if (a.op != sim::Op::Read) continue;
    if (!config && a.width == 2) {
      for (std::uint64_t base : bases) {
        if (a.address == base + kVendorId) {
          config = base;
          e.absent = a.value == 0xFFFF;
        }
      }
      continue;
    }
    if (!config || e.registerBase || !e.noWindow.empty()) continue;
    if (!barLow && a.width == 4 && a.address == *config + kBar0Low) {
      barLow = a.value;
    } else if (barLow && !barHigh && a.width == 4 && a.address == *config + kBar0High) {
      barHigh = a.value;
    } else if (barHigh && !command && a.width == 2 && a.address == *config + kCommand) {
      command = a.value;
    } else if (command && a.width == 1 && a.address == *config + kPmcsr) {
      const FoundWindow found{*barLow, WindowBase(*barLow, *barHigh),
                              static_cast<std::uint16_t>(*command), static_cast<std::uint8_t>(a.value)};
      e.noWindow = NoWindow(found, controller, platform_, image_);
      if (e.noWindow.empty()) e.registerBase = found.base;
      windowFrom = i + 1;
    }
  }
  if (!config) e.absent = true;
  if (e.absent || !e.registerBase) return e;

  // A BAR0 may name a window over the function's own configuration space: the
  // reads that found the window are not accesses through it.
  const std::uint64_t base = *e.registerBase;
  bool disabling = false;
  for (std::size_t i = windowFrom; i < end; ++i) {
    const sim::Access &a = t_[i];
    if (!IsDevice(a) || a.address - base >= kWindowSize) continue;
    const std::uint64_t reg = a.address - base;
    if (a.op == sim::Op::Read && reg == kIcDataCmd) {
      e.received.push_back(static_cast<std::uint8_t>(a.value));
      lastByte = i;
      e.completed = e.disabled = disabling = false;
    } else if (a.op == sim::Op::Write && reg == kIcDataCmd && (a.value & kReadCommand) != 0) {
      ++e.readCommands;
    } else if (a.op == sim::Op::Read && reg == kIcStatus && (a.value & kActivity) == 0 &&
               e.received.size() == kDescriptorLength && e.readCommands == kDescriptorLength) {
      e.completed = true;
    } else if (a.op == sim::Op::Write && reg == kIcEnable && (a.value & 1) == 0 && i > lastByte &&
               !e.received.empty()) {
      disabling = true;
    } else if (a.op == sim::Op::Read && reg == kIcEnableStatus && disabling) {
      e.disabled = (a.value & 1) == 0;
    } else if (a.op == sim::Op::Write && reg == kResetControl) {
      e.resetControlWrites.push_back(a.value);
    }
  }
  return e;
}

// The walk lies between the preparation and the restore; each entry begins
// with the read of its controller's mirror Device ID.
void Checker::CheckWalk(std::size_t locate) {
  std::vector<std::size_t> device;
  for (std::size_t i = locate + 1; i < t_.size(); ++i) {
    if (IsDevice(t_[i])) device.push_back(i);
  }
  const bool restored = result_.returned;
  if (device.size() < kPrepareAccesses + (restored ? kRestoreAccesses : 0)) {
    if (result_.returned) {
      Fail(Invariant::DeviceAccess,
           Format("%zu device accesses after the settings lookup: fewer than the preparation and "
                  "restore make",
                  device.size()));
    }
    walkReadable_ = false;
    return;
  }
  const std::size_t walkBegin = device[kPrepareAccesses - 1] + 1;
  const std::size_t walkEnd = restored ? device[device.size() - kRestoreAccesses] : t_.size();
  CheckDeviceWrites(walkBegin, walkEnd);

  const std::size_t n = TableEntries();
  walkRan_ = n > 0;
  std::size_t cursor = walkBegin;
  // The entry after k that the walk resolves: an index above 7 is refused
  // before any access.
  const auto nextResolved = [&](std::size_t k) {
    while (++k < n && result_.probeTableBefore[k].ControllerIndex >= 8) {
    }
    return k;
  };
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned controller = result_.probeTableBefore[k].ControllerIndex;
    if (controller >= 8) {
      // Reached only when no entry before it succeeded.
      if (!entries_.empty() && entries_.back().Succeeded()) break;
      EntryFacts refused;
      refused.begin = refused.end = cursor;
      refused.controller = controller;
      refused.absent = true;
      entries_.push_back(refused);
      continue;
    }
    const std::uint64_t resolve = EntryStart(controller);
    const auto isResolve = [&](std::size_t i) {
      return t_[i].op == sim::Op::Read && t_[i].width == 2 && t_[i].address == resolve;
    };
    std::size_t begin = cursor;
    while (begin < walkEnd && !IsDevice(t_[begin])) ++begin;
    if (begin == walkEnd) break;
    if (!isResolve(begin)) {
      Fail(Invariant::Status, Format("entry %zu of the walk does not begin by resolving controller "
                                     "%u (first access at %s)",
                                     k + 1, controller, Hex(t_[begin].address).c_str()));
      walkReadable_ = false;
      return;
    }
    std::size_t end = begin + 1;
    if (const std::size_t after = nextResolved(k); after < n) {
      const std::uint64_t next = EntryStart(result_.probeTableBefore[after].ControllerIndex);
      while (end < walkEnd &&
             !(t_[end].op == sim::Op::Read && t_[end].width == 2 && t_[end].address == next)) {
        ++end;
      }
    } else {
      end = walkEnd;
    }
    entries_.push_back(Analyse(begin, end, controller));
    cursor = end;
  }
  if (cursor < walkEnd) {
    for (std::size_t i = cursor; i < walkEnd; ++i) {
      if (IsDevice(t_[i])) {
        Fail(Invariant::Status, "device accesses after the last entry the walk could visit");
        break;
      }
    }
  }
}

void Checker::CheckDeviceWrites(std::size_t walkBegin, std::size_t walkEnd) {
  const std::uint64_t prepared = EcamOf(platform_, kPreparedController);
  // The walk's writes belong to the windows whose BAR0 the walk read; they
  // are checked entry by entry below. Outside the walk only the prepared
  // controller's configuration is written, through ECAM.
  for (std::size_t i = 0; i < t_.size(); ++i) {
    const sim::Access &a = t_[i];
    if (a.op != sim::Op::Write || (i >= walkBegin && i < walkEnd)) continue;
    const std::uint64_t reg = a.address - prepared;
    const bool allowed = (reg == kCommand && a.width == 2) || (reg == kBar0Low && a.width == 4) ||
                         (reg == kBar0High && a.width == 4) ||
                         (reg == kPmcsr && (a.width == 1 || a.width == 4));
    if (!allowed) {
      Fail(Invariant::DeviceAccess, "outside the walk, a " + std::to_string(a.width) +
                                        "-byte write of " + Hex(a.value) + " to " + Hex(a.address));
    }
  }
}

void Checker::CheckProbeTable() {
  const auto &before = result_.probeTableBefore;
  const auto &after = result_.probeTableAfter;
  if (before.size() != after.size()) {
    Fail(Invariant::ProbeTable,
         Format("the table had %zu entries and ends with %zu", before.size(), after.size()));
    return;
  }
  for (std::size_t k = 0; k < before.size(); ++k) {
    if (std::memcmp(&before[k], &after[k], offsetof(ProbeEntry, Descriptor)) != 0) {
      Fail(Invariant::ProbeTable,
           Format("entry %zu's controller, address or register changed", k + 1));
    }
    if (!walkReadable_) continue;
    std::vector<std::uint8_t> expected(before[k].Descriptor,
                                       before[k].Descriptor + kDescriptorLength);
    if (k < entries_.size()) {
      const auto &received = entries_[k].received;
      if (received.size() > kDescriptorLength) {
        Fail(Invariant::ProbeTable, Format("entry %zu: %zu bytes read for a %zu-byte descriptor",
                                           k + 1, received.size(), kDescriptorLength));
      }
      for (std::size_t i = 0; i < received.size() && i < kDescriptorLength; ++i)
        expected[i] = received[i];
    }
    if (std::memcmp(expected.data(), after[k].Descriptor, kDescriptorLength) != 0) {
      Fail(
          Invariant::ProbeTable,
          Format(
              "entry %zu's descriptor does not hold the bytes read followed by its earlier content",
              k + 1));
    }
  }
}

void Checker::CheckStatusAndFlag(EFI_STATUS locateStatus) {
  const sim::FirmwareSetup &firmware = platform_.firmware;
  std::size_t failures = 0;
  std::optional<std::size_t> success;
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    const EntryFacts &e = entries_[k];
    if (result_.returned && !e.resetControlWrites.empty() && e.resetControlWrites.back() != 0) {
      Fail(Invariant::ResetControl,
           Format("entry %zu left the reset control of controller %u at %s", k + 1, e.controller,
                  Hex(e.resetControlWrites.back()).c_str()));
    }
    if (e.registerBase && !e.absent && e.resetControlWrites.empty()) {
      Fail(Invariant::Status, Format("entry %zu: BAR0 names a window the driver may use, at %s, but "
                                     "the walk made no transfer through it",
                                     k + 1, Hex(*e.registerBase).c_str()));
    }
    if (success) {
      Fail(Invariant::Status,
           Format("the walk went on to entry %zu after entry %zu succeeded", k + 1, *success + 1));
    } else if (e.Succeeded()) {
      success = k;
    } else {
      ++failures;
    }
  }
  if (!result_.returned || !walkReadable_) return;

  const std::size_t n = TableEntries();
  EFI_STATUS expected = locateStatus;
  if (EFI_ERROR(locateStatus) || n == 0) {
    if (result_.status != expected) {
      Fail(Invariant::Status, "status " + sim::StatusName(result_.status) +
                                  " where nothing was probed "
                                  "and LocateProtocol returned " +
                                  sim::StatusName(locateStatus));
    }
  } else if (success) {
    if (result_.status != EFI_SUCCESS) {
      Fail(Invariant::Status,
           Format("entry %zu read a valid descriptor and its transfer completed, ", *success + 1) +
               "but the status is " + sim::StatusName(result_.status));
    }
  } else {
    if (entries_.size() != n) {
      Fail(Invariant::Status, Format("no entry succeeded, but the walk visited %zu of %zu entries",
                                     entries_.size(), n));
    }
    const EFI_STATUS s = result_.status;
    if (s != EFI_UNSUPPORTED && s != EFI_DEVICE_ERROR && s != EFI_TIMEOUT) {
      Fail(Invariant::Status,
           "no entry read a valid descriptor to the end, but the status is " + sim::StatusName(s));
    }
  }
  // A success must rest on a descriptor that a device sent and that is now in
  // the table.
  if (result_.status == EFI_SUCCESS && n > 0 && !EFI_ERROR(locateStatus)) {
    const std::size_t k = success.value_or(entries_.empty() ? 0 : entries_.size() - 1);
    if (k >= result_.probeTableAfter.size() ||
        !ValidHeader(result_.probeTableAfter[k].Descriptor, kDescriptorLength)) {
      Fail(Invariant::Status, "EFI_SUCCESS, but no entry's descriptor begins 1E 00 00 01");
    } else if (k < entries_.size()) {
      bool sent = false;
      for (unsigned index = 0; index < 8 && !sent; ++index) {
        sim::I2cController *model = sim::ControllerModel(platform_, index);
        if (model == nullptr) continue;
        model->Sync();
        std::vector<std::uint8_t> read;
        for (const sim::I2cSymbol &s : model->record().Symbols()) {
          if (s.kind == sim::I2cSymbolKind::Start || s.kind == sim::I2cSymbolKind::RepeatedStart) {
            if (read == entries_[k].received) sent = true;
            read.clear();
          } else if (s.kind == sim::I2cSymbolKind::Data && s.fromTarget) {
            read.push_back(s.value);
          }
        }
        sent |= read == entries_[k].received;
      }
      if (!sent) Fail(Invariant::Status, "EFI_SUCCESS, but no I2C bus carried the descriptor read");
    }
  }

  // HidDeviceFlag: cleared for every failing entry, through an interface
  // that leads to the block.
  const bool reachable = !EFI_ERROR(locateStatus) && SettingsBlockReachable(firmware);
  const std::size_t clears = reachable ? failures : 0;
  if (result_.memoryWritesObserved) {
    const std::size_t stores = HidDeviceFlagStores(result_);
    if (stores != clears) {
      Fail(Invariant::DeviceFlag,
           Format("HidDeviceFlag stored %zu times for %zu failing entries%s", stores, failures,
                  reachable ? "" : " (no block reachable)"));
    }
  } else if (clears > 0 ? result_.FlagAfter() != 0 : result_.FlagAfter() != result_.FlagBefore()) {
    Fail(Invariant::DeviceFlag,
         Format("HidDeviceFlag went from 0x%02x to 0x%02x with %zu failing entries",
                result_.FlagBefore(), result_.FlagAfter(), failures));
  }
}

// Stores to memory: the image target sees every one; the host build sees
// only what they left in the settings block.
void Checker::CheckMemoryWrites() {
  for (std::size_t offset : result_.OtherSettingsBytesChanged()) {
    Fail(Invariant::MemoryWrites, Format("settings block byte %zu changed", offset));
  }
  if (result_.FlagAfter() != result_.FlagBefore() && result_.FlagAfter() != 0) {
    Fail(Invariant::MemoryWrites, Format("HidDeviceFlag set to 0x%02x", result_.FlagAfter()));
  }
  if (!result_.memoryWritesObserved) return;

  const std::uint64_t tableBytes = result_.probeTableBefore.size() * sizeof(ProbeEntry);
  std::map<std::string, std::size_t> storesTo;
  std::optional<std::uint64_t> hubSeriesKnown;
  for (const MemoryWrite &w : result_.memoryWrites) {
    const std::string store = Format("a %u-byte store of %s", w.width, Hex(w.value).c_str());
    switch (w.region) {
      case MemoryWrite::Region::SettingsBlock:
        if (w.offset != sim::kHidDeviceFlagOffset || w.width != 1 || w.value != 0) {
          Fail(Invariant::MemoryWrites,
               store + " at settings block offset " + std::to_string(w.offset));
        }
        continue;
      case MemoryWrite::Region::OtherFirmwareMemory:
        Fail(Invariant::MemoryWrites, store + " to firmware memory at " + Hex(w.offset));
        continue;
      case MemoryWrite::Region::Image:
        break;
    }
    const std::uint64_t inTable = w.offset - result_.probeTableRva;
    if (inTable < tableBytes) {
      const std::uint64_t inEntry = inTable % sizeof(ProbeEntry);
      const bool terminator =
          result_.probeTableBefore[inTable / sizeof(ProbeEntry)].ControllerIndex == ProbeTableEnd;
      if (terminator || inEntry < offsetof(ProbeEntry, Descriptor) ||
          inEntry + w.width > sizeof(ProbeEntry)) {
        Fail(Invariant::MemoryWrites, store + " into the probe table outside a descriptor");
      }
      continue;
    }
    // Module variables: written whole; the pointers once each (HobList may
    // keep null); HubSeries only with a series code, and no more once it
    // holds a recognised one. The debug flavour's report notes what it likes.
    const RunResult::ModuleVariable *variable = nullptr;
    for (const auto &v : result_.moduleVariables) {
      if (w.offset - v.rva < v.size) variable = &v;
    }
    if (variable == nullptr) {
      Fail(Invariant::MemoryWrites, store + " to image RVA " + Hex(w.offset));
      continue;
    }
    if (variable->name == kReportStateName) continue;
    if (w.offset != variable->rva || w.width != variable->size) {
      Fail(Invariant::MemoryWrites, store + " to part of " + variable->name);
    } else if (variable->name == "HubSeries") {
      if (hubSeriesKnown) {
        Fail(Invariant::MemoryWrites,
             store + " to HubSeries after it held " + Hex(*hubSeriesKnown));
      } else if (w.value == 4 || w.value == 5) {
        hubSeriesKnown = w.value;
      } else if (w.value != 0xFF) {
        Fail(Invariant::MemoryWrites, store + " to HubSeries, which is no series code");
      }
    } else if (++storesTo[variable->name] > 1) {
      Fail(Invariant::MemoryWrites,
           store + " to " + variable->name + ", which was already written");
    } else if (w.value == 0 && variable->name != "HobList") {
      Fail(Invariant::MemoryWrites, store + " to " + variable->name);
    }
  }
}

std::vector<Violation> Checker::Run() {
  if (platform_.trace().Dropped() > 0) {
    Fail(Invariant::TraceComplete,
         Format("%zu accesses beyond the trace limit", platform_.trace().Dropped()));
  }
  CheckEnding();
  CheckMemoryWrites();
  if (!violations_.empty() && violations_.front().invariant == Invariant::TraceComplete)
    return violations_;

  std::size_t locate = 0;
  while (locate < t_.size() && t_[locate].op != sim::Op::Service) ++locate;
  for (std::size_t i = 0; i < locate; ++i) {
    if (IsDevice(t_[i])) {
      Fail(Invariant::DeviceAccess,
           "a device access before the settings lookup, at " + Hex(t_[i].address));
      break;
    }
  }
  if (locate == t_.size()) return violations_;
  const EFI_STATUS locateStatus = t_[locate].value;
  if (!PmTimerPortUsable(image_)) {
    for (const sim::Access &a : t_) {
      if (a.op == sim::Op::PortRead && a.width == 4) {
        Fail(Invariant::DeviceAccess, "a read of port " + Hex(a.address) +
                                          ", where the image's PM timer port is no PM timer's");
        break;
      }
    }
  }
  if (!EFI_ERROR(locateStatus) && !PlatformUsable(image_)) {
    CheckRefusedPlatform(locate);
    return violations_;
  }
  if (EFI_ERROR(locateStatus)) {
    for (std::size_t i = locate + 1; i < t_.size(); ++i) {
      if (IsDevice(t_[i])) {
        Fail(Invariant::DeviceAccess,
             "a device access after LocateProtocol failed, at " + Hex(t_[i].address));
        break;
      }
    }
  } else {
    CheckWalk(locate);
    if (result_.returned) {
      CheckPreparedController();
      CheckResetControlModels();
    }
  }
  CheckProbeTable();
  CheckStatusAndFlag(locateStatus);
  CheckEntryWrites();
  return violations_;
}

// With platform values it cannot use the driver touches no device after the
// settings lookup, and reports the device as not found: EFI_UNSUPPORTED, and
// HidDeviceFlag cleared once where the block can be reached.
void Checker::CheckRefusedPlatform(std::size_t locate) {
  for (std::size_t i = locate + 1; i < t_.size(); ++i) {
    if (IsDevice(t_[i])) {
      Fail(Invariant::DeviceAccess, "a device access at " + Hex(t_[i].address) +
                                        " with platform values the driver cannot use");
      break;
    }
  }
  if (!result_.returned) return;
  if (result_.status != EFI_UNSUPPORTED) {
    Fail(Invariant::Status, "status " + sim::StatusName(result_.status) +
                                " with platform values the driver cannot use");
  }
  const sim::FirmwareSetup &firmware = platform_.firmware;
  const bool reachable = SettingsBlockReachable(firmware);
  if (result_.memoryWritesObserved) {
    const std::size_t stores = HidDeviceFlagStores(result_);
    if (stores != (reachable ? 1u : 0u)) {
      Fail(Invariant::DeviceFlag, Format("HidDeviceFlag stored %zu times for a refused platform", stores));
    }
  } else if (reachable && result_.FlagAfter() != 0) {
    Fail(Invariant::DeviceFlag, "HidDeviceFlag kept with a refused platform");
  }
}

// An entry writes only its own controller's registers, through the window
// that its function decodes at that moment: a BAR0 left over from before,
// in a function that no longer decodes it, may name another function's
// window.
void Checker::CheckEntryWrites() {
  ConfigurationReplay configuration(atStart_, platform_, t_);
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    const EntryFacts &e = entries_[k];
    std::string undecoded;  // the entry's first store that no window of its own took
    std::size_t moreUndecoded = 0;
    for (std::size_t i = e.begin; i < e.end; ++i) {
      const sim::Access &a = t_[i];
      if (a.op != sim::Op::Write) continue;
      bool allowed = false;
      if (e.registerBase && !e.absent && a.width == 4 &&
          a.address - *e.registerBase < kWindowSize) {
        const std::uint64_t reg = a.address - *e.registerBase;
        allowed = reg == kIcCon || reg == kIcTar || reg == kIcDataCmd || reg == kIcFsSclHcnt ||
                  reg == kIcFsSclLcnt || reg == kIcEnable || reg == kIcSdaHold ||
                  reg == kResetControl;
      }
      const std::string write = Format("entry %zu: a %u-byte write of %s to %s", k + 1, a.width,
                                       Hex(a.value).c_str(), Hex(a.address).c_str());
      // The address map lets ECAM and the mirrors win over any BAR: a store
      // there reaches configuration space, never a register window. And the
      // window the driver gave the prepared controller is never another
      // entry's (windows that the platform gave two functions at once are
      // the platform's error, which no driver can see).
      const sim::PlatformValues &board = platform_.Values();
      std::string why;
      if (sim::InEcam(board, a.address)) {
        why = "it lands in ECAM, configuration space";
      } else if (sim::InMirrorArea(board, a.address)) {
        why = "it lands in the mirror area, configuration space";
      } else {
        why = OutsideDecodedWindow(configuration.Before(i, e.controller), a.address);
        if (why.empty() && e.controller != kPreparedController &&
            a.address - image_.probeBarAddress < kWindowSize) {
          why = Format("it lands in the window the driver gave controller %u", kPreparedController);
        }
      }
      if (!allowed) {
        Fail(Invariant::DeviceAccess, write + ", outside its controller's registers");
      } else if (!why.empty()) {
        if (undecoded.empty()) {
          undecoded =
              write + Format(", outside the window controller %u decodes: ", e.controller) + why;
        } else {
          ++moreUndecoded;
        }
      }
    }
    if (!undecoded.empty()) {
      Fail(Invariant::DeviceAccess,
           moreUndecoded == 0 ? undecoded
                              : undecoded + Format(" (and %zu more such writes)", moreUndecoded));
    }
  }
}

}  // namespace

const char *InvariantName(Invariant invariant) {
  switch (invariant) {
    case Invariant::TraceComplete:
      return "TraceComplete";
    case Invariant::Returned:
      return "Returned";
    case Invariant::WithinStallBound:
      return "WithinStallBound";
    case Invariant::InterruptFlag:
      return "InterruptFlag";
    case Invariant::PreparedController:
      return "PreparedController";
    case Invariant::ResetControl:
      return "ResetControl";
    case Invariant::DeviceAccess:
      return "DeviceAccess";
    case Invariant::MemoryWrites:
      return "MemoryWrites";
    case Invariant::ProbeTable:
      return "ProbeTable";
    case Invariant::Status:
      return "Status";
    case Invariant::DeviceFlag:
      return "DeviceFlag";
  }
  return "Unknown";
}

std::vector<Invariant> AllInvariants() {
  std::vector<Invariant> all;
  for (auto i = static_cast<unsigned>(Invariant::TraceComplete);
       i <= static_cast<unsigned>(Invariant::DeviceFlag); ++i) {
    all.push_back(static_cast<Invariant>(i));
  }
  return all;
}

PlatformAtStart ObserveAtStart(sim::Platform &platform) {
  PlatformAtStart at;
  const sim::ControllerPlace place = sim::kControllerPlaces[kPreparedController];
  if (const sim::PciFunction *function = platform.pci.Find(place.device, place.function)) {
    at.prepared =
        PlatformAtStart::Saved{static_cast<std::uint8_t>(function->ReadConfig(kPmcsr, 1)),
                               static_cast<std::uint16_t>(function->ReadConfig(kCommand, 2)),
                               static_cast<std::uint32_t>(function->ReadConfig(kBar0Low, 4)),
                               static_cast<std::uint32_t>(function->ReadConfig(kBar0High, 4))};
  }
  for (unsigned index = 0; index < 8; ++index) {
    if (sim::I2cController *model = sim::ControllerModel(platform, index)) {
      at.resetControl[index] = model->Peek(sim::dw::RESETS);
    }
    if (const sim::PciFunction *function = sim::Controller(platform, index)) {
      at.configuration[index] = *function;
    }
  }
  return at;
}

std::vector<Violation> CheckInvariants(const PlatformAtStart &atStart, sim::Platform &platform,
                                       const RunResult &result) {
  return Checker(atStart, platform, result).Run();
}

std::string Describe(const std::vector<Violation> &violations) {
  std::string text;
  for (const Violation &v : violations) {
    text += std::string(InvariantName(v.invariant)) + ": " + v.detail + "\n";
  }
  return text;
}

}  // namespace runner
