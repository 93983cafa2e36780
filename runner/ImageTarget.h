// SPDX-License-Identifier: BSD-2-Clause-Patent
// Runs the shipped firmware image on an emulated x86-64 CPU (Unicorn) against
// the simulated platform: the image, its stack and the firmware's structures
// are ordinary emulated memory, and every other address reaches the platform
// with its true address and width, where its address map decides (sim/Platform.h):
// a device answers, RAM takes no store, an unreachable address faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runner/ImageValues.h"
#include "runner/Target.h"

namespace runner {

// The emulated address space. The memory the driver owns or is handed lies
// in one window of the platform's RAM, below its MMIO space (ECAM at
// 0xC0000000, the mirrors and BARs at 0xFE000000 and up) and away from the
// low addresses that a zero BAR gives. An access inside the window but
// outside the image, the firmware memory, the stack and the trap page fails
// the run (a stack overflow, a wild pointer); an access outside the window
// goes to the platform. A scenario must keep the window in the platform's RAM.
constexpr std::uint64_t kRamWindowBase = 0x78000000;
constexpr std::uint64_t kRamWindowEnd = 0x7F000000;
constexpr std::uint64_t kImageLoadBase = sim::kImageLoadBase;
constexpr std::uint64_t kStackBase = 0x78800000;
constexpr std::uint64_t kStackSize = 0x00020000;  // the 128 KiB that UEFI promises a driver
// Boot-service slots point into this page, one trap address per slot, and the
// entry point returns to an address in it.
constexpr std::uint64_t kTrapPage = 0x78900000;
// Large enough for malformed HOB lists laid out across many megabytes. The
// window's last 16 MiB, past it, stay empty: a search that runs past the
// structures the driver was handed (a configuration table that claims far
// more entries than it holds) stops there, where the runner can say so,
// instead of reading on through the platform's RAM.
constexpr std::uint64_t kFirmwareMemoryBase = 0x79000000;
constexpr std::uint64_t kFirmwareMemorySize = 0x05000000;
constexpr std::uint64_t kFirmwareMemoryEnd = kFirmwareMemoryBase + kFirmwareMemorySize;
static_assert(kFirmwareMemoryEnd < kRamWindowEnd);
// The emulator keeps each page mapped on a first access as a region of its
// own and aborts the whole process past a few thousand regions, while a
// driver's devices span a few pages. A run that reaches more pages outside
// the window than this is stopped at the next, with the address it reached.
constexpr std::size_t kMaxDevicePages = 1024;

struct ImageTargetOptions {
  // Ends a run that loops without touching the platform and so would never
  // spend the platform's simulated time budget.
  std::uint64_t instructionBudget = 200'000'000;
};

// Loads the image at `imagePath` with the linker map beside it (<name>.map),
// which must name ProbeTable. Throws std::runtime_error, saying why, when
// either cannot be loaded.
std::unique_ptr<Target> MakeImageTarget(const std::string &imagePath,
                                        const ImageTargetOptions &options = {});

// The same for an image and map given as bytes and text; `name` is for messages.
std::unique_ptr<Target> MakeImageTarget(const std::vector<std::uint8_t> &imageFile,
                                        const std::string &mapText, const std::string &name,
                                        const ImageTargetOptions &options = {});

}  // namespace runner
