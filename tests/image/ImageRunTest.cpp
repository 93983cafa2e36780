// The shipped image on the emulated CPU: what only the image target can see.
// A deliberately broken copy of the image fails against the host build, which
// still passes; and the image stores nothing but what it owns.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "runner/ImageTarget.h"
#include "runner/LinkerMap.h"
#include "runner/PeImage.h"
#include "support/Scenario.h"
#include "support/TraceExpect.h"

using namespace runner;
using namespace testsupport;

namespace {

constexpr std::uint64_t kController1 = 0xA9000;
std::uint64_t C1(std::uint16_t reg) { return Ecam(kController1, reg); }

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

// Appends an executable section holding `code` to the image and returns its
// RVA: room for code that the patched image calls instead of its own.
std::uint32_t AddCodeSection(std::vector<std::uint8_t> &file, const PeImage &image,
                             const std::vector<std::uint8_t> &code) {
  const auto pe = Get<std::uint32_t>(file, 0x3C);
  const std::size_t coff = pe + 4, optional = coff + 20;
  const auto count = Get<std::uint16_t>(file, coff + 2);
  const std::size_t header = optional + Get<std::uint16_t>(file, coff + 16) + 40 * count;
  if (header + 40 > image.sizeOfHeaders) throw std::runtime_error("no room for a section header");
  const std::uint32_t rva = image.sizeOfImage;
  const auto rawOffset = static_cast<std::uint32_t>(file.size());
  const std::uint32_t rawSize = (static_cast<std::uint32_t>(code.size()) + image.fileAlignment - 1) /
                                image.fileAlignment * image.fileAlignment;
  std::memcpy(file.data() + header, ".cave\0\0\0", 8);
  Set<std::uint32_t>(file, header + 8, static_cast<std::uint32_t>(code.size()));
  Set<std::uint32_t>(file, header + 12, rva);
  Set<std::uint32_t>(file, header + 16, rawSize);
  Set<std::uint32_t>(file, header + 20, rawOffset);
  Set<std::uint32_t>(file, header + 36, kSectionCode | kSectionExecute | kSectionRead);
  Set<std::uint16_t>(file, coff + 2, static_cast<std::uint16_t>(count + 1));
  Set<std::uint32_t>(file, optional + 56, rva + image.sectionAlignment);
  file.insert(file.end(), code.begin(), code.end());
  file.resize(rawOffset + rawSize, 0);
  return rva;
}

// Points every call and jump (rel32) to `from` in the code at `to` instead.
int Redirect(std::vector<std::uint8_t> &file, const PeSection &text, std::uint32_t from, std::uint32_t to) {
  int redirected = 0;
  for (std::uint32_t at = 0; at + 5 <= text.rawSize && at + 5 <= text.virtualSize; ++at) {
    const std::size_t offset = text.rawOffset + at;
    if (file[offset] != 0xE8 && file[offset] != 0xE9) continue;
    const std::uint32_t next = text.virtualAddress + at + 5;
    if (next + Get<std::int32_t>(file, offset + 1) != from) continue;
    Set<std::int32_t>(file, offset + 1, static_cast<std::int32_t>(to - next));
    ++redirected;
  }
  return redirected;
}

// A seam whose 16-bit read is two 8-bit reads, as a compiler could make of
// a plain (not volatile) load: every MmioRead16 call goes to this instead.
void SplitSixteenBitReads(Shipped &image) {
  const std::vector<std::uint8_t> twoByteReads = {
      0x0F, 0xB6, 0x01,        // movzx eax, byte [rcx]
      0x0F, 0xB6, 0x51, 0x01,  // movzx edx, byte [rcx+1]
      0xC1, 0xE2, 0x08,        // shl edx, 8
      0x09, 0xD0,              // or eax, edx
      0xC3,
  };
  const auto read16 = SymbolRva(image.map, "MmioRead16");
  ASSERT_TRUE(read16) << "MmioRead16 is not in the linker map";
  const std::uint32_t cave = AddCodeSection(image.file, image.headers, twoByteReads);
  EXPECT_GT(Redirect(image.file, Text(image.headers), *read16, cave), 0) << "no call to MmioRead16";
}

// The temporary BAR0 address 0xFE600000 in the code becomes 0xFE610000.
void MoveTheProbeBar(Shipped &image) {
  const PeSection &text = Text(image.headers);
  int changed = 0;
  for (std::uint32_t at = 0; at + 4 <= text.rawSize; ++at) {
    if (Get<std::uint32_t>(image.file, text.rawOffset + at) == 0xFE600000) {
      Set<std::uint32_t>(image.file, text.rawOffset + at, 0xFE610000);
      ++changed;
    }
  }
  EXPECT_GT(changed, 0) << "0xFE600000 is not in the code";
}

TEST(BrokenImageTest, APatchedImageFailsAgainstTheHostBuildWhichStillPasses) {
  const struct {
    const char *name;
    std::function<void(Shipped &)> patch;
    Step host;
    std::vector<Step> image;  // what the patched image does instead
  } cases[] = {
      {"16-bit read split into two 8-bit reads", SplitSixteenBitReads, R16(C1(0x04), 0x0006),
       {R8(C1(0x04), 0x06), R8(C1(0x05), 0x00)}},
      {"constant changed", MoveTheProbeBar, W32(C1(0x10), 0xFE600000), {W32(C1(0x10), 0xFE610000)}},
  };
  const Outcome host = RunOn(*MakeHostTarget());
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
