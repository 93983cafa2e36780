// Coverage-guided fuzzing of the host build: the input decides how the
// platform answers (configuration registers, mirrors, controller set-up,
// stuck status bits and faults, the devices on the buses and their
// descriptors, the PM timer, the access costs and counter rate, the firmware's
// tables and HOB list), the driver runs on it, and every run must keep the
// invariants of runner/Invariants. A run that breaks one aborts, so that
// libFuzzer keeps the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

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
       {dw::IC_STATUS, dw::IC_INTR_STAT, dw::IC_ENABLE_STATUS, dw::IC_CON, dw::IC_ENABLE}) {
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

runner::Target &HostTarget() {
  static const std::unique_ptr<runner::Target> target = runner::MakeHostTarget();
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

  // A run that outlasts its bound is stopped soon after, and reported.
  const std::size_t entries = runner::ProbeTableAtLoad().size() - 1;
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
