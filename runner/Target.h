// SPDX-License-Identifier: BSD-2-Clause-Patent
// A way of running the driver against a simulated platform. The host build and
// the shipped image are both targets; scenario tests run on each and compare.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Uefi.h"
#include "probe/ProbeTable.h"
#include "sim/Platform.h"

namespace runner {

// The module variable in which the debug flavour's report keeps its notes:
// any store to it is the report's own.
constexpr const char *kReportStateName = "ReportState";

// A store the driver made to ordinary memory other than its stack: the
// firmware's structures (the settings block above all) or its own image. Only
// a target that emulates the CPU sees these.
struct MemoryWrite {
  enum class Region : std::uint8_t { SettingsBlock, OtherFirmwareMemory, Image };
  Region region;
  std::uint64_t offset;   // into the settings block; the RVA in the image; else the address
  std::uint8_t width;     // bytes
  std::uint64_t value;
  sim::Picoseconds time;  // the simulated time when it was made

  bool operator==(const MemoryWrite &) const = default;
};

struct RunResult {
  bool returned = false;       // DriverEntry came back
  std::string failure;         // why the run was stopped, when it was
  EFI_STATUS status = 0;       // the image's status, when it returned
  bool interruptsEnabledAtEntry = false;
  bool interruptsEnabledAtReturn = false;
  std::vector<std::uint8_t> settingsBefore;
  std::vector<std::uint8_t> settingsAfter;
  std::vector<ProbeEntry> probeTableBefore;  // as loaded, up to and including the terminator
  std::vector<ProbeEntry> probeTableAfter;   // up to and including the terminator
  bool memoryWritesObserved = false;         // whether the target records memoryWrites
  std::vector<MemoryWrite> memoryWrites;     // in the order made
  // Where the image keeps its data, for telling its stores apart (a target
  // that records memoryWrites only): the probe table's RVA, and the module
  // variables that the linker map names.
  struct ModuleVariable {
    std::string name;
    std::uint64_t rva;
    std::uint8_t size;  // bytes
  };
  std::uint64_t probeTableRva = 0;
  std::vector<ModuleVariable> moduleVariables;  // kReportStateName among them in the debug flavour
  // The RVAs of the instructions that reached device memory, each once, in
  // ascending order (a target that emulates the CPU only).
  std::vector<std::uint32_t> deviceAccessSites;
  // The platform values the driver ran with: the image's, as built and then
  // patched (sim::Platform::platformValuesPatch).
  sim::PlatformValues platformValues;

  std::uint8_t FlagBefore() const;
  std::uint8_t FlagAfter() const;
  // Settings bytes other than HidDeviceFlag that the run changed.
  std::vector<std::size_t> OtherSettingsBytesChanged() const;
};

class Target {
 public:
  virtual ~Target() = default;
  virtual std::string Name() const = 0;
  // The platform values the driver was built with: a board for it is built at
  // them (sim::Platform's constructor), as a firmware build patches an image
  // for its board.
  virtual const sim::PlatformValues &BuiltValues() const = 0;
  // One load and entry call of the driver, with fresh module state.
  virtual RunResult Run(sim::Platform &platform) = 0;
};

// The driver's sources compiled for the host and linked with the host seam.
// `imagePath` is the image of the same build: the host build takes its place
// in memory from it, so that it stands where the image runner loads that
// image, and checks that it was built with the same platform values.
std::unique_ptr<Target> MakeHostTarget(const std::string &imagePath);
// Where there is no image of the same build (the fuzzers): the host build
// stands where an image of `imageSize` bytes in memory would.
std::unique_ptr<Target> MakeHostTarget(std::uint64_t imageSize);

}  // namespace runner
