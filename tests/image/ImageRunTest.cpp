// SPDX-License-Identifier: BSD-2-Clause-Patent
// The shipped image on the emulated CPU: what only the image target can see.
// A deliberately broken copy of the image fails against the host build, which
// still passes; and the image stores nothing but what it owns.
#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "runner/ImageTarget.h"
#include "runner/ImageValues.h"
#include "runner/LinkerMap.h"
#include "runner/PeImage.h"
#include "support/Scenario.h"
#include "support/TraceExpect.h"

using namespace runner;
using namespace testsupport;

namespace {

// Controller 1's configuration space where the shipped image finds ECAM: it
// holds the build's platform settings.
constexpr std::uint64_t kController1 = 0xA9000;
std::uint64_t C1(std::uint16_t reg) {
  static const std::uint64_t ecamBase = PlatformValuesInImage(kShippedImagePath).ecamBase;
  return ecamBase + kController1 + reg;
}

struct Shipped {
  std::vector<std::uint8_t> file;
  std::string map;
  PeImage headers;
};

Shipped LoadShipped() {
  Shipped shipped;
  shipped.file = ReadFileBytes(kShippedImagePath);
  std::string path = kShippedImagePath;
  std::ifstream in(path.substr(0, path.rfind('.')) + ".map");
  std::stringstream map;
  map << in.rdbuf();
  shipped.map = map.str();
  std::string error;
  auto headers = ParsePe(shipped.file, &error);
  if (headers) shipped.headers = *headers;
  return shipped;
}

template <class T>
T Get(const std::vector<std::uint8_t> &file, std::size_t at) {
  T value;
  std::memcpy(&value, file.data() + at, sizeof value);
  return value;
}
template <class T>
void Set(std::vector<std::uint8_t> &file, std::size_t at, T value) {
  std::memcpy(file.data() + at, &value, sizeof value);
}

const PeSection &Text(const PeImage &image) {
  for (const PeSection &section : image.sections) {
    if (section.name == ".text") return section;
  }
  throw std::runtime_error("no .text");
}

// The seam's 16-bit reads made 32 bits wide, as a compiler could merge a read
// with its neighbour: at every MmioRead16 site the linker map marks (wherever
// inlining put it), the operand-size prefix of `movw mem, reg` becomes a NOP,
// which leaves `movl mem, reg`, of the same length.
void WidenSixteenBitReads(Shipped &image) {
  const PeSection &text = Text(image.headers);
  int widened = 0;
  for (const MapSymbol &symbol : MapSymbols(image.map)) {
    if (symbol.name.rfind("MmioRead16_site_", 0) != 0) continue;
    ASSERT_GE(symbol.rva, text.virtualAddress) << symbol.name;
    const std::size_t at = text.rawOffset + (symbol.rva - text.virtualAddress);
    ASSERT_EQ(image.file.at(at), 0x66) << symbol.name << " is not an operand-size prefix";
    image.file[at] = 0x90;
    ++widened;
  }
  EXPECT_GT(widened, 0) << "the linker map marks no MmioRead16 site";
}

// The mask that turns memory decoding off becomes 0xFFFF: the preparation
// writes Command back as it read it. The mask is the immediate of an AND with
// a 32-bit register (opcode 0x25 for EAX, else 0x81 /4).
void KeepMemoryDecoding(Shipped &image) {
  const PeSection &text = Text(image.headers);
  int changed = 0;
  for (std::uint32_t at = 2; at + 4 <= text.rawSize; ++at) {
    const std::size_t here = text.rawOffset + at;
    const bool andEax = image.file[here - 1] == 0x25;
    const bool andReg = image.file[here - 2] == 0x81 && (image.file[here - 1] & 0xF8) == 0xE0;
    if ((andEax || andReg) && Get<std::uint32_t>(image.file, here) == 0xFFFD) {
      Set<std::uint32_t>(image.file, here, 0xFFFF);
      ++changed;
    }
  }
  EXPECT_EQ(changed, 1) << "the AND with 0xFFFD is not in the code once";
}

TEST(BrokenImageTest, APatchedImageFailsAgainstTheHostBuildWhichStillPasses) {
  const struct {
    const char *name;
    std::function<void(Shipped &)> patch;
    Step host;
    std::vector<Step> image;  // what the patched image does instead
  } cases[] = {
      {"16-bit read widened to 32 bits", WidenSixteenBitReads, R16(C1(0x04), 0x0006), {R32(C1(0x04))}},
      {"constant changed", KeepMemoryDecoding, W16(C1(0x04), 0x0004), {W16(C1(0x04), 0x0006)}},
  };
  const Outcome host = RunOn(*MakeHostTarget(kShippedImagePath));
  ASSERT_TRUE(host.result.returned) << host.result.failure;
  const std::vector<sim::Access> hostAccesses = DeviceAccesses(host.trace());
  ASSERT_GE(hostAccesses.size(), 4u);
  EXPECT_TRUE(StepsAre({hostAccesses.begin(), hostAccesses.begin() + 4},
                       {R8(C1(0x84), 0x08), R16(C1(0x04), 0x0006), R32(C1(0x10)), R32(C1(0x14))}));

  const Shipped shipped = LoadShipped();
  ASSERT_FALSE(shipped.file.empty());
  const Outcome pristine = RunOn(*MakeImageTarget(shipped.file, shipped.map, "shipped image"));
  EXPECT_TRUE(Differences(host, pristine, "image").empty());

  for (const auto &c : cases) {
    Shipped patched = shipped;
    c.patch(patched);
    // A patched image is not the driver; some patches break invariants too.
    const InvariantsWaived waived(runner::AllInvariants());
    const Outcome broken = RunOn(*MakeImageTarget(patched.file, patched.map, c.name));
    const std::vector<std::string> differences = Differences(host, broken, "image");
    ASSERT_FALSE(differences.empty()) << c.name << ": the patched image was not caught";

    const auto &a = host.trace().Entries();
    const auto &b = broken.trace().Entries();
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    ASSERT_LT(at, a.size()) << c.name;
    ASSERT_LE(at + c.image.size(), b.size()) << c.name;
    EXPECT_TRUE(StepsAre({a[at]}, {c.host})) << c.name << "\n" << differences[0];
    EXPECT_TRUE(StepsAre(std::vector<sim::Access>(b.begin() + at, b.begin() + at + c.image.size()), c.image))
        << c.name << "\n" << differences[0];
  }
}

// The image facts check that every access site the linker map marks is a
// plain move; here no device access comes from anywhere else, on every preset.
TEST(ImageRunTest, EveryDeviceAccessComesFromASiteTheLinkerMapMarks) {
  const Shipped shipped = LoadShipped();
  std::set<std::uint32_t> marked;
  for (const MapSymbol &symbol : MapSymbols(shipped.map)) {
    if (symbol.name.find("_site_") != std::string::npos) marked.insert(symbol.rva);
  }
  ASSERT_FALSE(marked.empty()) << "the linker map marks no access site";
  const std::unique_ptr<Target> image = MakeImageTarget(shipped.file, shipped.map, "shipped image");
  std::set<std::uint32_t> reached;
  for (const sim::Preset &preset : sim::Presets()) {
    sim::Platform platform(image->BuiltValues());
    try {
      preset.build(platform);
    } catch (const std::exception &error) {
      // A preset that sets up the mirrors, on the board of a build whose
      // platform values have none.
      ASSERT_EQ(platform.Values().mirrorAreaBase, 0u) << preset.name << ": " << error.what();
      continue;
    }
    for (const std::uint32_t rva : image->Run(platform).deviceAccessSites) {
      EXPECT_TRUE(marked.count(rva))
          << preset.name << ": a device access from the unmarked instruction at RVA 0x" << std::hex
          << rva;
      reached.insert(rva);
    }
  }
  EXPECT_GT(reached.size(), marked.size() / 2) << "the presets reach few of the marked sites";
}

TEST(ImageRunTest, TheRunnerLoadsTheImageAwayFromItsPreferredBase) {
  const Shipped shipped = LoadShipped();
  EXPECT_NE(shipped.headers.imageBase, kImageLoadBase);
}

// Stores outside the stack go only to what the driver owns (its module
// variables and the probe table's descriptor buffers) and to HidDeviceFlag.
TEST(ImageRunTest, TheImageStoresOnlyToItsOwnDataAndHidDeviceFlag) {
  const Shipped shipped = LoadShipped();
  const auto probeTable = SymbolRva(shipped.map, "ProbeTable");
  ASSERT_TRUE(probeTable);
  std::vector<std::uint32_t> moduleVariables;
  for (const char *name : {"SystemTable", "BootServices", "HobList", "HubSeries"}) {
    if (auto rva = SymbolRva(shipped.map, name)) moduleVariables.push_back(*rva);
  }
  const struct {
    const char *name;
    PlatformSetup setup;
  } platforms[] = {
      {"default board", {}},
      {"settings protocol absent", [](sim::Platform &p) { p.firmware.settingsPublished = false; }},
      {"no settings block", [](sim::Platform &p) { p.firmware.settingsBlockNull = true; }},
  };
  for (const auto &platform : platforms) {
    const Outcome run = RunOn(TargetKind::Image, platform.setup);
    ASSERT_TRUE(run.result.memoryWritesObserved);
    for (const MemoryWrite &w : run.result.memoryWrites) {
      bool allowed = false;
      if (w.region == MemoryWrite::Region::SettingsBlock) {
        allowed = w.offset == sim::kHidDeviceFlagOffset && w.width == 1 && w.value == 0;
      } else if (w.region == MemoryWrite::Region::Image) {
        for (std::uint32_t rva : moduleVariables) allowed |= w.offset >= rva && w.offset + w.width <= rva + 8;
        const std::uint64_t inTable = w.offset - *probeTable;
        const std::uint64_t inEntry = inTable % sizeof(ProbeEntry);
        allowed |= w.offset >= *probeTable && inTable < run.result.probeTableAfter.size() * sizeof(ProbeEntry) &&
                   inEntry >= offsetof(ProbeEntry, Descriptor) && inEntry + w.width <= sizeof(ProbeEntry);
      }
      EXPECT_TRUE(allowed) << platform.name << ": a " << int(w.width) << "-byte store of 0x" << std::hex
                           << w.value << " at offset 0x" << w.offset << " of region " << int(w.region);
    }
  }
}

}  // namespace
