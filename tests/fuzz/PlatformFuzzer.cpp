// SPDX-License-Identifier: BSD-2-Clause-Patent
// Coverage-guided fuzzing of the host build: the input decides how the
// platform answers (configuration registers, BAR0 values and types, windows
// left behind in functions that no longer decode them, mirrors, controller
// set-up, controllers found out of reset with their interrupt mask, stuck
// status bits and faults, the devices on the buses and their descriptors, the
// PM timer, the access costs and counter rate and a counter that stops, goes
// back or moves coarsely, the processor's address width, its extended CPUID
// leaves and RAM, the firmware's tables and HOB list, bytes of the probe table
// patched in the binary and a value longer than it, BAR0s over ECAM, the
// mirrors, the image and the probe window, wild settings pointers, CPUID
// widths no processor has, platform values patched into the image), the
// driver runs on it, and every run must keep the invariants of
// runner/Invariants. A run that breaks one aborts, so that libFuzzer keeps
// the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "probe/ProbeHidDevices.h"
#include "runner/HostModuleState.h"
#include "runner/Invariants.h"
#include "runner/StallBound.h"
#include "runner/Target.h"
#include "sim/HobListBuilder.h"
#include "sim/I2cBoard.h"
#include "sim/PmTimer.h"
#include "sim/Presets.h"
#include "startup/CalibrationGate.h"
#include "startup/HobList.h"

namespace {

using namespace sim;

// True about once in `n` inputs.
bool OneIn(FuzzedDataProvider &in, unsigned n) {
  return in.ConsumeIntegralInRange<unsigned>(0, n - 1) == 0;
}

std::uint32_t Bits(FuzzedDataProvider &in) { return in.ConsumeIntegral<std::uint32_t>(); }

void ShapeTiming(Platform &p, FuzzedDataProvider &in) {
  // Rates at which a deadline passes within 3.2 ms of simulated time at the
  // most, and mostly far sooner, so that runs stay short; at the two lowest a
  // whole descriptor fits in the deadline.
  p.tscHz = 250'000'000'000ULL << in.ConsumeIntegralInRange<unsigned>(1, 8);
  p.tscAtZero = in.ConsumeIntegralInRange<std::uint64_t>(0, std::uint64_t{1} << 62);
  p.interruptsEnabled = in.ConsumeBool();
  p.timing.deviceRead = in.ConsumeIntegralInRange<Picoseconds>(20, 2000) * kNanosecond;
  p.timing.deviceWrite = in.ConsumeIntegralInRange<Picoseconds>(5, 500) * kNanosecond;
  p.timing.portRead = in.ConsumeIntegralInRange<Picoseconds>(100, 3000) * kNanosecond;
  p.timing.pause = in.ConsumeIntegralInRange<Picoseconds>(1, 200) * kNanosecond;
}

void ShapePmTimer(Platform &p, FuzzedDataProvider &in) {
  PmTimerSetup timer;
  timer.valueAtZero = Bits(in);
  timer.thirtyTwoBit = in.ConsumeBool();
  timer.upperBits = Bits(in);
  switch (in.ConsumeIntegralInRange<unsigned>(0, 31)) {
    case 0:
      RemovePmTimer(p);
      return;
    case 1:
      timer.stopsAt = in.ConsumeIntegralInRange<Picoseconds>(0, 200) * kMicrosecond;
      break;
    case 2:
      timer.hz = kPmTimerHz >> in.ConsumeIntegralInRange<unsigned>(1, 3);
      break;
    case 3:
      timer.flickerMask = Bits(in);
      break;
    // Timers whose readings change without the count going up (running down,
    // a floating bit on a stopped count) hold the window to its reading
    // limit, hundreds of thousands of readings a run: the fault matrix has
    // them, and here they would slow every run that mutates from them.
    default:
      break;
  }
  AttachPmTimer(p, timer);
}

void ShapeFirmware(Platform &p, FuzzedDataProvider &in) {
  FirmwareSetup &f = p.firmware;
  f.settingsPublished = !OneIn(in, 16);
  switch (in.ConsumeIntegralInRange<unsigned>(0, 15)) {
    case 0:
      f.locateStatus = in.ConsumeIntegralInRange<EFI_STATUS>(1, 8);
      break;  // a warning
    case 1:
      f.locateStatus = EFI_ERROR_BIT | in.ConsumeIntegral<std::uint8_t>();
      break;  // an error
    default:
      break;
  }
  f.interfaceHandedOverNull = OneIn(in, 16);
  f.settingsBlockNull = OneIn(in, 16);
  f.hidDeviceFlagAtStart = in.ConsumeIntegral<std::uint8_t>();

  // The HOB list: HOBs of any type and length, the marker or a near miss of
  // it, an end or none, in any order. Zero memory follows the list far enough
  // that any HobLength taken from inside it lands on memory of the list.
  HobListBuilder hobs;
  if (in.ConsumeBool()) hobs.Typical();
  const unsigned count = in.ConsumeIntegralInRange<unsigned>(0, 12);
  for (unsigned i = 0; i < count; ++i) {
    switch (in.ConsumeIntegralInRange<unsigned>(0, 7)) {
      case 0:
        hobs.GuidHob(CalibrationHobGuid, in.ConsumeIntegralInRange<std::uint16_t>(0, 64));
        break;
      case 1: {
        EFI_GUID nearMiss = CalibrationHobGuid;
        reinterpret_cast<std::uint8_t *>(&nearMiss)[in.ConsumeIntegralInRange<unsigned>(0, 15)] ^=
            in.ConsumeIntegralInRange<std::uint8_t>(1, 255);
        hobs.GuidHob(nearMiss);
        break;
      }
      case 2:
        hobs.Named(in.ConsumeIntegral<std::uint16_t>(), CalibrationHobGuid);
        break;
      case 3:
        hobs.End();
        break;
      case 4: {
        // A header whose length disagrees with the memory the HOB takes.
        const auto length = in.ConsumeIntegral<std::uint16_t>();
        hobs.Hob(in.ConsumeIntegral<std::uint16_t>(), length,
                 in.ConsumeIntegralInRange<std::size_t>(0, 64));
        break;
      }
      default:
        hobs.Hob(in.ConsumeIntegralInRange<std::uint16_t>(1, 8),
                 static_cast<std::uint16_t>(8 * in.ConsumeIntegralInRange<unsigned>(1, 16)));
        break;
    }
  }
  HobListLayout list = hobs.Build();
  list.allocation = list.bytes.size() + 0x10000 + 32;
  f.hobLists = {std::move(list)};

  f.configurationTable.clear();
  const unsigned entries = in.ConsumeIntegralInRange<unsigned>(0, 5);
  for (unsigned i = 0; i < entries; ++i) {
    ConfigurationEntry entry{HobListGuid, VendorTable::HobList, 0};
    switch (in.ConsumeIntegralInRange<unsigned>(0, 3)) {
      case 0:
        entry.table = VendorTable::Other;
        entry.vendorGuid.Data1 ^= Bits(in) | 1;
        break;
      case 1:
        entry.table = VendorTable::Null;
        break;
      case 2:
        entry.vendorGuid.Data4[7] ^= 0x80;
        break;  // second half differs
      default:
        break;
    }
    f.configurationTable.push_back(entry);
  }
}

void ShapeConfiguration(Platform &p, FuzzedDataProvider &in) {
  switch (in.ConsumeIntegralInRange<unsigned>(0, 7)) {
    case 0:
      SetHub(p, kSeries4Hub);
      break;
    case 1:
      SetHub(p, kUnknownHub);
      break;
    case 2:
      p.pci.Find(kHubDevice, 0)->SetRaw(0x02, 2, in.ConsumeIntegral<std::uint16_t>());
      break;
    default:
      break;
  }
  MirrorArea &mirrors = Mirrors(p);
  mirrors.garbage = in.ConsumeBool() ? Bits(in) : 0x51E951E9;
  for (unsigned index = 0; index < 8; ++index) {
    PciFunction *function = Controller(p, index);
    const unsigned view = in.ConsumeIntegralInRange<unsigned>(0, 7);
    mirrors.views[index] = view == 0   ? MirrorView::Shows
                           : view == 1 ? MirrorView::Garbage
                                       : MirrorView::Hidden;
    if (function == nullptr) continue;
    if (OneIn(in, 16)) {
      p.pci.Remove(kControllerPlaces[index].device, kControllerPlaces[index].function);
      continue;
    }
    if (OneIn(in, 16))
      function->SetRaw(0x00, 2, OneIn(in, 2) ? 0xFFFF : in.ConsumeIntegral<std::uint16_t>());
    if (OneIn(in, 8)) function->SetRaw(0x04, 2, in.ConsumeIntegral<std::uint16_t>());
    if (OneIn(in, 8)) function->SetRaw(0x84, 1, in.ConsumeIntegral<std::uint8_t>());
    if (OneIn(in, 8)) function->SetRaw(0x10, 4, Bits(in));
    if (OneIn(in, 8)) function->SetRaw(0x14, 4, OneIn(in, 2) ? 1 : Bits(in));
    if (OneIn(in, 16)) function->MakeReadOnly(0x10, 4);
    if (OneIn(in, 16)) function->MakeReadOnly(0x14, 4);
    if (OneIn(in, 32)) function->MakeAllWritable();
  }
}

void ShapeController(Platform &p, FuzzedDataProvider &in, unsigned index) {
  PciFunction *function = Controller(p, index);
  if (function == nullptr) return;
  I2cControllerSetup setup;
  if (OneIn(in, 4)) {
    setup.clockHz = in.ConsumeIntegralInRange<std::uint64_t>(10, 400) * 1'000'000;
    setup.txFifoDepth = in.ConsumeIntegralInRange<unsigned>(2, 64);
    setup.rxFifoDepth = in.ConsumeIntegralInRange<unsigned>(2, 64);
    setup.enableLag = in.ConsumeIntegralInRange<Picoseconds>(0, 5000) * kNanosecond;
    setup.conAtReset = Bits(in);
    setup.heldInReset = !OneIn(in, 4);
  }
  auto controller = std::make_shared<I2cController>(p.clock(), setup);
  function->AttachWindow(controller);
  I2cControllerFaults &f = controller->faults;
  if (OneIn(in, 16)) f.conReadsAs = OneIn(in, 2) ? 0u : OneIn(in, 2) ? 0xFFFFFFFFu : Bits(in);
  f.activityNeverClears = OneIn(in, 16);
  f.enableStatusNeverSet = OneIn(in, 16);
  f.enableStatusNeverCleared = OneIn(in, 16);
  f.txFifoKeptFull = OneIn(in, 16);
  f.rxFifoNeverFills = OneIn(in, 16);
  if (OneIn(in, 8)) f.abortAfterBytes = in.ConsumeIntegralInRange<unsigned>(0, 40);
  for (std::uint32_t reg :
       {dw::IC_STATUS, dw::IC_RAW_INTR_STAT, dw::IC_ENABLE_STATUS, dw::IC_CON, dw::IC_ENABLE}) {
    if (OneIn(in, 10)) f.stuck[reg] = {Bits(in), Bits(in)};
  }
  if (OneIn(in, 16)) controller->LeaveAbortPending();
}

// A device where an entry of the table looks for one, and one where the
// default board has it.
void ShapeDevices(Platform &p, FuzzedDataProvider &in) {
  std::vector<ProbeEntry> places = runner::ProbeTableAtLoad();
  places.pop_back();
  places.push_back({kHidDeviceController, kHidDeviceAddress, 0x0001, {}});
  for (const ProbeEntry &place : places) {
    I2cController *controller = ControllerModel(p, place.ControllerIndex);
    if (controller == nullptr) continue;
    controller->bus().Detach(place.TargetAddress);
    if (OneIn(in, 4)) continue;
    auto device = std::make_shared<HidI2cDevice>();
    device->descriptorRegister =
        OneIn(in, 16) ? in.ConsumeIntegral<std::uint16_t>() : place.DescriptorRegister;
    if (OneIn(in, 4)) {
      const std::size_t changed = in.ConsumeIntegralInRange<std::size_t>(1, 4);
      for (std::size_t i = 0; i < changed; ++i) {
        device->descriptor[in.ConsumeIntegralInRange<std::size_t>(0, 29)] =
            in.ConsumeIntegral<std::uint8_t>();
      }
    }
    if (OneIn(in, 8)) {
      device->stopAfterBytes = in.ConsumeIntegralInRange<unsigned>(0, 40);
      if (in.ConsumeBool()) device->stopMode = HidI2cDevice::StopMode::HoldClock;
    }
    controller->bus().Attach(place.TargetAddress, device);
  }
}

// True about once in `n` inputs, and never once the input is spent: knobs
// added after others keep a spent input's platform as it was.
bool RarelyIn(FuzzedDataProvider &in, unsigned n) {
  return in.ConsumeIntegralInRange<unsigned>(0, n - 1) == n - 1;
}

// The processor's physical-address width, RAM above 4 GiB, and BAR0 values
// that no hardware could mean next to ones at the edges of what it can.
void ShapeAddressSpace(Platform &p, FuzzedDataProvider &in) {
  if (RarelyIn(in, 2)) p.physicalAddressBits = in.ConsumeIntegralInRange<unsigned>(36, 52);
  if (RarelyIn(in, 4))
    p.highRamTop = (std::uint64_t{4} + in.ConsumeIntegralInRange<unsigned>(1, 8)) << 30;
  const std::uint64_t limit = std::uint64_t{1} << p.physicalAddressBits;
  for (unsigned index = 0; index < 8; ++index) {
    PciFunction *function = Controller(p, index);
    if (function == nullptr || !RarelyIn(in, 4)) continue;
    std::uint64_t bar = 0;
    switch (in.ConsumeIntegralInRange<unsigned>(0, 7)) {
      case 0: bar = Bits(in) | 1; break;       // an I/O BAR
      case 1: bar = ~std::uint64_t{0}; break;  // the function went away
      case 2: bar = std::uint64_t{0xFFFFFFFF} << 32 | 0xFE600004; break;
      case 3: bar = (limit - 0x1000) | 4; break;          // the last page it can reach
      case 4: bar = limit | 4; break;                     // the first it cannot
      case 5: bar = (std::uint64_t{1} << 47) | 4; break;  // non-canonical
      case 6: bar = (in.ConsumeIntegral<std::uint64_t>() % limit) & ~std::uint64_t{1}; break;
      default: bar = std::uint64_t{Bits(in)} << 32 | Bits(in); break;
    }
    function->SetRaw(0x10, 8, bar);
    if (in.ConsumeBool()) function->MakeReadOnly(0x10, 8);
  }
}

// Bytes of the probe table as an integrator may have patched them into the
// binary: a controller index, a whole entry, or any byte, terminator included.
// A byte's offset is drawn from [0, reach): the table's slots. Bytes past
// them (a patched value longer than the table) are reached by widening it;
// up to 256 bytes the offset stays one byte of the input, so that every
// input keeps its layout and only the offsets past the old reach change.
void ShapeProbeTable(Platform &p, FuzzedDataProvider &in) {
  const std::size_t reach = std::size_t{ProbeTableSlots} * sizeof(ProbeEntry);
  const unsigned patches = RarelyIn(in, 2) ? in.ConsumeIntegralInRange<unsigned>(1, 6) : 0;
  for (unsigned i = 0; i < patches; ++i) {
    const std::size_t slot = in.ConsumeIntegralInRange<std::size_t>(0, ProbeTableSlots - 1);
    const std::size_t offset = in.ConsumeBool()
                                   ? slot * sizeof(ProbeEntry)
                                   : in.ConsumeIntegralInRange<std::size_t>(0, reach - 1);
    p.probeTablePatch[offset] = in.ConsumeIntegral<std::uint8_t>();
  }
}

// A time-stamp counter that stops, or jumps back, within the first few
// milliseconds.
void ShapeCounter(Platform &p, FuzzedDataProvider &in) {
  if (RarelyIn(in, 8))
    p.tscStopsAt = in.ConsumeIntegralInRange<Picoseconds>(0, 3000) * kMicrosecond;
  if (RarelyIn(in, 8)) {
    p.tscJumpsBackAt = in.ConsumeIntegralInRange<Picoseconds>(0, 3000) * kMicrosecond;
    p.tscJumpsBackBy = in.ConsumeIntegral<std::uint64_t>();
  }
}

// Knobs added after the committed corpus, each taken only from an input long
// enough to reach it (RarelyIn), so that the corpus keeps its meaning.

// Controllers that an earlier polled user left out of reset, with the
// interrupt mask it wrote: mostly every interrupt masked.
void ShapeControllersFoundOutOfReset(Platform &p, FuzzedDataProvider &in) {
  for (unsigned index = 0; index < 8; ++index) {
    I2cController *controller = ControllerModel(p, index);
    if (controller == nullptr || !RarelyIn(in, 8)) continue;
    controller->LeaveOutOfReset(in.ConsumeBool() ? 0 : Bits(in));
  }
}

// BAR0 of another controller left behind in a function that firmware may have
// stopped decoding it (memory decoding off, or out of D0), and BAR0's type
// bits (a 32-bit BAR, whose BAR1 is a BAR of its own: an I/O BAR reading 1,
// or anything).
void ShapeBarsLeftBehind(Platform &p, FuzzedDataProvider &in) {
  for (unsigned index = 0; index < 8; ++index) {
    PciFunction *function = Controller(p, index);
    if (function == nullptr) continue;
    if (RarelyIn(in, 8)) {
      if (const PciFunction *other = Controller(p, in.ConsumeIntegralInRange<unsigned>(0, 7))) {
        function->SetRaw(0x10, 8, other->ReadConfig(0x10, 8));
      }
      if (in.ConsumeBool()) function->SetRaw(0x04, 2, function->Command() & ~0x2u);
      if (in.ConsumeBool()) function->SetRaw(kPciPmcsr, 1, function->Pmcsr() | 0x3);
    }
    if (RarelyIn(in, 8)) {
      const std::uint32_t low = static_cast<std::uint32_t>(function->ReadConfig(0x10, 4));
      function->SetRaw(0x10, 4, (low & ~0xFu) | in.ConsumeIntegralInRange<std::uint32_t>(0, 0xF));
      function->SetRaw(0x14, 4, in.ConsumeBool() ? 0x00000001 : Bits(in));
    }
  }
}

// A hypervisor that caps the extended CPUID leaves, whose leaf 0x80000008
// then answers anything; and a coarse counter that moves every few readings.
void ShapeProcessor(Platform &p, FuzzedDataProvider &in) {
  if (RarelyIn(in, 4)) {
    p.maxExtendedLeaf = kCpuidMaxExtendedLeaf + in.ConsumeIntegralInRange<std::uint32_t>(0, 7);
    p.unansweredLeafEax = Bits(in);
  }
  if (RarelyIn(in, 8)) p.tscStep = in.ConsumeIntegralInRange<Picoseconds>(1, 50) * kMicrosecond;
}

// A table value longer than the table, which a platform description that gives
// the value a maximum size of its own lets an integrator write: its bytes
// after the last slot. The host build has no image file after its table and
// drops them; the image places none where the driver reads, since its table
// ends its data (the image tests and the matrix's case hold that).
void ShapeTableTail(Platform &p, FuzzedDataProvider &in) {
  if (!RarelyIn(in, 8)) return;
  p.probeTableTail = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 64));
}

// As large in memory as the release image: headers, code, read-only data and
// data, a page each; the host build stands where the image would.
constexpr std::uint64_t kImagePages = 4;

// BAR0s over what the driver knows is no controller's: anywhere in ECAM's
// extent, the mirror area, the driver's own image, and the window it gives
// the prepared controller.
void ShapeWindowsOverPlatform(Platform &p, FuzzedDataProvider &in) {
  const PlatformValues &v = p.Values();
  for (unsigned index = 0; index < 8; ++index) {
    PciFunction *function = Controller(p, index);
    if (function == nullptr || !RarelyIn(in, 8)) continue;
    std::uint64_t base = v.probeBarAddress;
    switch (in.ConsumeIntegralInRange<unsigned>(0, 3)) {
      case 0: base = v.ecamBase + in.ConsumeIntegralInRange<std::uint64_t>(0, v.ecamSize - 1); break;
      case 1: base = v.mirrorAreaBase + in.ConsumeIntegralInRange<std::uint64_t>(0, kMirrorAreaSize - 1); break;
      case 2: base = kImageLoadBase + in.ConsumeIntegralInRange<std::uint64_t>(0, kImagePages * 0x1000 - 1); break;
      default: break;
    }
    function->SetRaw(0x10, 8, (base & ~0xFFFull) | 4);
    if (in.ConsumeBool()) function->MakeReadOnly(0x10, 8);
  }
}

// A settings block whose flag byte wraps round the address space or lies
// outside its low half (the driver leaves it alone: a pointer that passes
// would be stored through in the host's own memory); a CPUID width that no
// processor has; and platform values patched into the image that it cannot
// use, or may use on this board (no mirrors, another free probe window).
void ShapePlatformEdges(Platform &p, FuzzedDataProvider &in) {
  if (RarelyIn(in, 8)) {
    const std::uint64_t back = in.ConsumeIntegralInRange<std::uint64_t>(1, 1020);
    p.firmware.settingsBlockPointer =
        in.ConsumeBool() ? 0 - back : (std::uint64_t{1} << kCanonicalAddressBits) - back;
  }
  if (RarelyIn(in, 8)) {
    p.reportedAddressBits = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint8_t>(0, 35)
                                             : in.ConsumeIntegralInRange<std::uint8_t>(53, 255);
  }
  if (!RarelyIn(in, 8)) return;
  const PlatformValues &v = p.Values();
  switch (in.ConsumeIntegralInRange<unsigned>(0, 8)) {
    case 0: p.platformValuesPatch["EcamBase"] = v.ecamBase + in.ConsumeIntegralInRange<std::uint64_t>(1, 0xFFFFF); break;
    case 1: p.platformValuesPatch["EcamBase"] = in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange<std::uint64_t>(std::uint64_t{1} << 36, ~0ull) & ~0xFFFFFull; break;
    case 2: p.platformValuesPatch["EcamSize"] = in.ConsumeIntegralInRange<std::uint32_t>(0, 0xFFFFF); break;
    case 3: p.platformValuesPatch["MirrorAreaBase"] = in.ConsumeIntegralInRange<std::uint32_t>(1, 0x0FFFFFFF); break;
    case 4: p.platformValuesPatch["MirrorAreaBase"] = 0; break;
    case 5: p.platformValuesPatch["PmTimerPort"] = static_cast<std::uint16_t>(v.pmTimerPort + in.ConsumeIntegralInRange<unsigned>(1, 3)); break;
    case 6: p.platformValuesPatch["ProbeBarAddress"] = static_cast<std::uint32_t>(v.ecamBase + 0xA9000); break;
    case 7: p.platformValuesPatch["ProbeBarAddress"] = static_cast<std::uint32_t>(kImageLoadBase); break;
    default: p.platformValuesPatch["ProbeBarAddress"] = v.probeBarAddress + 0x10000; break;
  }
}

// The window the image gives the prepared controller: as patched, or as
// built (the board's default).
std::uint32_t ImageProbeBar(const Platform &p) {
  const auto patched = p.platformValuesPatch.find("ProbeBarAddress");
  return patched == p.platformValuesPatch.end() ? PlatformValues{}.probeBarAddress
                                                : static_cast<std::uint32_t>(patched->second);
}

// A memory BAR laid over RAM is the platform's error, which the driver cannot
// see: the address map lets RAM win, so a store through such a BAR would
// stop the run for the platform's fault. Such a BAR is moved into the MMIO
// space below 4 GiB. Each function is taken as the walk finds it: the
// prepared controller after the preparation's writes (which a BAR may take in
// part), the others as found; and its window as its type says, only a 64-bit
// BAR reaching above 4 GiB through BAR1.
void KeepBarsOutOfRam(Platform &p) {
  for (unsigned index = 0; index < 8; ++index) {
    PciFunction *function = Controller(p, index);
    if (function == nullptr) continue;
    PciFunction walked = *function;
    if (index == PreparedControllerIndex) {
      for (const std::uint32_t low : {0u, ImageProbeBar(p)}) {
        walked.WriteConfig(0x10, 4, low);
        walked.WriteConfig(0x14, 4, 0);
      }
    }
    const std::uint64_t base = walked.Bar0();
    if ((walked.ReadConfig(0x10, 4) & 1) != 0 || base == 0 || !p.IsRam(base)) continue;
    // The driver's own pages it knows, and refuses.
    if (base - kImageLoadBase < kImagePages * 0x1000) continue;
    function->SetRaw(0x10, 4, function->ReadConfig(0x10, 4) | 0x80000000);
    function->SetRaw(0x14, 4, 0);
  }
}

// The same for a BAR laid over the board's mirrors when the image was
// patched to name other mirrors, or none: the driver trusts the mirror area
// it is given, so a window over mirrors it was not told of is the platform's
// error too. Such a BAR is moved 64 KiB down, below the area, where nothing
// else lies on the default board; a prepared controller's BAR0 is judged as
// the preparation's writes leave it.
void KeepBarsOutOfUntoldMirrors(Platform &p) {
  const auto patched = p.platformValuesPatch.find("MirrorAreaBase");
  const std::uint64_t board = p.Values().mirrorAreaBase;
  if (patched == p.platformValuesPatch.end() || patched->second == board || board == 0) return;
  for (unsigned index = 0; index < 8; ++index) {
    PciFunction *function = Controller(p, index);
    if (function == nullptr) continue;
    const auto walkedBase = [&] {
      PciFunction walked = *function;
      if (index == PreparedControllerIndex) {
        walked.WriteConfig(0x10, 4, 0);
        walked.WriteConfig(0x14, 4, 0);
        walked.WriteConfig(0x10, 4, ImageProbeBar(p));
        walked.WriteConfig(0x14, 4, 0);
      }
      return walked.Bar0();
    };
    if (walkedBase() - board >= kMirrorAreaSize) continue;
    function->SetRaw(0x10, 4, function->ReadConfig(0x10, 4) - kMirrorAreaSize);
    if (walkedBase() - board < kMirrorAreaSize) function->SetRaw(0x10, 4, 0);
  }
}

runner::Target &HostTarget() {
  static const std::unique_ptr<runner::Target> target =
      runner::MakeHostTarget(kImagePages * 0x1000);
  return *target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Platform platform;
  BuildDefaultBoard(platform);
  ShapeTiming(platform, in);
  ShapePmTimer(platform, in);
  ShapeFirmware(platform, in);
  ShapeConfiguration(platform, in);
  for (unsigned index = 0; index < 8; ++index) ShapeController(platform, in, index);
  ShapeDevices(platform, in);
  // Knobs added later come last, so that committed inputs keep their meaning.
  if (in.ConsumeIntegralInRange<unsigned>(0, 7) == 7) platform.unclaimedReadValue = 0;
  ShapeAddressSpace(platform, in);
  ShapeProbeTable(platform, in);
  ShapeCounter(platform, in);
  ShapeControllersFoundOutOfReset(platform, in);
  ShapeBarsLeftBehind(platform, in);
  ShapeProcessor(platform, in);
  ShapeTableTail(platform, in);
  ShapeWindowsOverPlatform(platform, in);
  ShapePlatformEdges(platform, in);
  KeepBarsOutOfRam(platform);
  KeepBarsOutOfUntoldMirrors(platform);

  // A run that outlasts its bound is stopped soon after, and reported. A
  // patched table may hold an entry in every slot.
  const std::size_t entries = ProbeTableSlots;
  platform.budget = runner::StallBoundFor(platform).Total(entries) + kMillisecond;

  const runner::PlatformAtStart atStart = runner::ObserveAtStart(platform);
  const runner::RunResult result = HostTarget().Run(platform);
  const std::vector<runner::Violation> violations =
      runner::CheckInvariants(atStart, platform, result);
  if (!violations.empty()) {
    std::fprintf(stderr, "invariants broken:\n%s", runner::Describe(violations).c_str());
    std::abort();
  }
  return 0;
}
