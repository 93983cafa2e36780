// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runs the driver's sources compiled for the host. The seam forwards every
// device access to the platform; firmware structures live in host memory, so
// guest addresses are host pointers.
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <memory>
#include <vector>

#include "probe/ProbeTable.h"
#include "runner/HostModuleState.h"
#include "runner/HostPlatformValues.h"
#include "runner/ImageTarget.h"
#include "runner/ImageValues.h"
#include "runner/Target.h"
#include "sim/Firmware.h"
#include "sim/HostSeam.h"
#include "startup/DriverEntry.h"

namespace runner {
namespace {

// Guest memory is host heap here: each guest address is the host pointer cast to an integer. Each
// block lives until the HostMemory is destroyed at the end of Run.
class HostMemory : public sim::GuestMemory {
 public:
  std::uint64_t Allocate(std::uint64_t size, std::uint64_t alignment) override {
    // aligned_alloc needs a size that is a multiple of the alignment. For example, size 10 with
    // alignment 8 rounds up to 16. A size of 0 asks for one alignment's worth of bytes.
    const std::uint64_t rounded = (size + alignment - 1) / alignment * alignment;
    void *block = std::aligned_alloc(alignment, rounded ? rounded : alignment);
    std::memset(block, 0, rounded);
    // Each block is freed with std::free when blocks_ goes away.
    blocks_.emplace_back(block, &std::free);
    return reinterpret_cast<std::uint64_t>(block);
  }
  void Write(std::uint64_t address, const void *data, std::size_t size) override {
    std::memcpy(reinterpret_cast<void *>(address), data, size);
  }
  void Read(std::uint64_t address, void *data, std::size_t size) const override {
    std::memcpy(data, reinterpret_cast<const void *>(address), size);
  }

 private:
  std::vector<std::unique_ptr<void, void (*)(void *)>> blocks_;
};

// Boot service entries are plain function pointers with no context, so they reach the current
// run's firmware through this pointer. Run sets it just before DriverEntry and clears it
// afterwards.
sim::Firmware *activeFirmware = nullptr;

EFI_STATUS EFIAPI HostLocateProtocol(const EFI_GUID *protocol, VOID *registration,
                                     VOID **interface) {
  return activeFirmware->LocateProtocol(reinterpret_cast<std::uint64_t>(protocol),
                                        reinterpret_cast<std::uint64_t>(registration),
                                        reinterpret_cast<std::uint64_t>(interface));
}

// One distinct function per slot, so that a stray call names its service.
template <std::size_t Slot>
EFI_STATUS EFIAPI UnexpectedService() {
  activeFirmware->UnexpectedService(Slot);
  return EFI_UNSUPPORTED;
}

// Every slot first gets its own UnexpectedService. Only the LocateProtocol slot is then pointed at
// the real forwarder.
template <std::size_t... Slots>
std::array<std::uint64_t, sim::kBootServiceSlots> ServiceAddresses(
    std::index_sequence<Slots...>) {
  std::array<std::uint64_t, sim::kBootServiceSlots> addresses = {
      reinterpret_cast<std::uint64_t>(&UnexpectedService<Slots>)...};
  addresses[sim::kLocateProtocolSlot] = reinterpret_cast<std::uint64_t>(&HostLocateProtocol);
  return addresses;
}

class HostTarget : public Target {
 public:
  explicit HostTarget(std::uint64_t imageSize) : imageSize_(imageSize) {}

  std::string Name() const override { return "host"; }
  const sim::PlatformValues &BuiltValues() const override { return HostBuiltPlatformValues(); }

  RunResult Run(sim::Platform &platform) override {
    // Module state is reset before the patched values are set, so every run starts from the table
    // and values of the build.
    ResetHostModuleState(platform.probeTablePatch, platform.probeTableEverySlot);
    const sim::PlatformValues values = sim::Patched(BuiltValues(), platform.platformValuesPatch);
    SetHostPlatformValues(values);
    // Where the image runner places the image of the same build.
    platform.loadedImageBase = kImageLoadBase;
    platform.loadedImageEnd = kImageLoadBase + imageSize_;
    HostMemory memory;
    sim::Firmware firmware(platform, memory,
                           ServiceAddresses(std::make_index_sequence<sim::kBootServiceSlots>()));
    activeFirmware = &firmware;
    sim::HostSeamBinding binding(platform);
    // An abort throws RunAborted, which unwinds out of the driver to the catch below, where the
    // reason is recorded.
    platform.SetAbortHandler([](const std::string &reason) { throw sim::RunAborted{reason}; });

    RunResult result;
    result.platformValues = values;
    result.settingsBefore = firmware.SettingsBlockAtStart();
    result.probeTableBefore = ProbeTableNow();
    result.interruptsEnabledAtEntry = platform.interruptsEnabled;
    try {
      result.status = DriverEntry(reinterpret_cast<EFI_HANDLE>(firmware.ImageHandle()),
                                  reinterpret_cast<EFI_SYSTEM_TABLE *>(firmware.SystemTableAddress()));
      result.returned = true;
    } catch (const sim::RunAborted &aborted) {
      result.failure = aborted.reason;
    }
    // The handler and activeFirmware are cleared on both paths, because firmware and memory are
    // locals that end with this call.
    platform.SetAbortHandler(nullptr);
    activeFirmware = nullptr;
    result.interruptsEnabledAtReturn = platform.interruptsEnabled;
    result.settingsAfter = firmware.SettingsBlockNow();
    result.probeTableAfter = ProbeTableNow();
    // The build's values are put back, so nothing of this run's patch remains for whatever
    // follows.
    SetHostPlatformValues(BuiltValues());
    return result;
  }

 private:
  std::uint64_t imageSize_;
};

}  // namespace

std::unique_ptr<Target> MakeHostTarget(const std::string &imagePath) {
  // The host target refuses an image built with other platform values, since Run takes the image's
  // bounds from this image's size.
  if (!(PlatformValuesInImage(imagePath) == HostBuiltPlatformValues())) {
    throw std::runtime_error("the host build and " + imagePath +
                             " were built with other platform values");
  }
  return MakeHostTarget(ImageSizeInMemory(imagePath));
}

std::unique_ptr<Target> MakeHostTarget(std::uint64_t imageSize) {
  // The size is rounded up to a multiple of 0x1000. For example, 0x1234 becomes 0x2000, and 0x2000
  // stays as it is.
  return std::make_unique<HostTarget>((imageSize + 0xFFF) & ~0xFFFull);
}

}  // namespace runner
