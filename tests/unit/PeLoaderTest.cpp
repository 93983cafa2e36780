// SPDX-License-Identifier: BSD-2-Clause-Patent
// Laying an image out as a firmware loader does: sections at their RVAs,
// base relocations applied for the chosen base, images that cannot be loaded
// refused with the reason.
#include <gtest/gtest.h>

#include <cstring>

#include "runner/PeImage.h"
#include "support/SyntheticImage.h"

using namespace runner;
using namespace testsupport;

namespace {

// A load base that the relocated values in the first test are checked against.
constexpr std::uint64_t kBase = 0x7E100000;

// memcpy reads the 64-bit value at any alignment without breaking aliasing rules.
std::uint64_t Load64(const LoadedImage &image, std::uint32_t rva) {
  std::uint64_t value;
  std::memcpy(&value, image.memory.data() + rva, sizeof value);
  return value;
}

TEST(PeLoaderTest, PlacesSectionsAtTheirRvasAndRelocatesAbsoluteAddresses) {
  SyntheticImage synthetic;
  synthetic.code = {0xB8, 0x34, 0x12, 0x00, 0x00, 0xC3};
  // Each PointTo plants an absolute address in the data section, which is why two relocations are
  // expected applied below.
  synthetic.PointTo(kSyntheticDataRva + 0x40, kSyntheticDataRva + 0x48);
  synthetic.PointTo(kSyntheticDataRva + 0xF8, kSyntheticCodeRva);
  synthetic.data[0x48] = 0x77;

  std::string error;
  const auto image = LoadPe(synthetic.File(), kBase, &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(image->EntryPoint(), kBase + kSyntheticCodeRva);
  EXPECT_EQ(image->relocationsApplied, 2u);
  // Relocated pointers hold kBase plus the target RVA, while plain data bytes such as the 0x77 at
  // data+0x48 are left as they were.
  EXPECT_EQ(Load64(*image, kSyntheticDataRva + 0x40), kBase + kSyntheticDataRva + 0x48);
  EXPECT_EQ(Load64(*image, kSyntheticDataRva + 0xF8), kBase + kSyntheticCodeRva);
  EXPECT_EQ(image->memory[kSyntheticDataRva + 0x48], 0x77);
  EXPECT_EQ(0, std::memcmp(image->memory.data() + kSyntheticCodeRva, synthetic.code.data(),
                           synthetic.code.size()));
  // The code section's page beyond its bytes is zero, not the file's padding.
  EXPECT_EQ(image->memory[kSyntheticCodeRva + synthetic.code.size()], 0);

  // RegionAt looks up the loaded section holding an RVA. The headers at RVA 0 are neither writable
  // nor executable; code is executable and read-only, data writable and not executable.
  const LoadedRegion *code = image->RegionAt(kSyntheticCodeRva);
  const LoadedRegion *data = image->RegionAt(kSyntheticDataRva + 0x10);
  const LoadedRegion *headers = image->RegionAt(0);
  ASSERT_TRUE(code && data && headers);
  EXPECT_TRUE(code->execute && !code->write);
  EXPECT_TRUE(data->write && !data->execute);
  EXPECT_TRUE(!headers->write && !headers->execute);
}

// Loaded at its preferred base, an image needs no relocation delta, so the pointer keeps the value
// the file already holds.
TEST(PeLoaderTest, AtItsPreferredBaseAnImageKeepsItsAddresses) {
  SyntheticImage synthetic;
  synthetic.code = {0xC3};
  synthetic.PointTo(kSyntheticDataRva + 0x40, kSyntheticDataRva + 0x48);
  std::string error;
  const auto image = LoadPe(synthetic.File(), synthetic.preferredBase, &error);
  ASSERT_TRUE(image) << error;
  EXPECT_EQ(Load64(*image, kSyntheticDataRva + 0x40), synthetic.preferredBase + kSyntheticDataRva + 0x48);
}

// Each case changes one property of an otherwise loadable image and expects the error text to
// contain the reason. Type 3 is the 32-bit HIGHLOW base relocation; type 10 is the 64-bit DIR64
// one, placed here where its fixup lies past the image's end.
TEST(PeLoaderTest, RefusesWhatItCannotLoadAndSaysWhy) {
  const struct {
    const char *name;
    void (*change)(SyntheticImage &);
    const char *reason;
  } cases[] = {
      {"imports", [](SyntheticImage &s) { s.imports = true; }, "imports"},
      {"relocations stripped",
       [](SyntheticImage &s) { s.relocationsStripped = true; }, "relocations stripped"},
      {"a 32-bit relocation", [](SyntheticImage &s) { s.relocations.push_back({3, kSyntheticDataRva}); },
       "type 3"},
      {"a relocation past the end",
       [](SyntheticImage &s) { s.relocations.push_back({10, kSyntheticRelocRva + 0xFFC}); },
       "outside the image"},
  };
  for (const auto &c : cases) {
    SyntheticImage synthetic;
    synthetic.code = {0xC3};
    c.change(synthetic);
    std::string error;
    EXPECT_FALSE(LoadPe(synthetic.File(), kBase, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }

  std::string error;
  // A file cut to 0x100 bytes, and one holding only the "MZ" signature, must both be refused.
  std::vector<std::uint8_t> truncated = SyntheticImage().File();
  truncated.resize(0x100);
  EXPECT_FALSE(LoadPe(truncated, kBase, &error));
  EXPECT_FALSE(LoadPe({'M', 'Z'}, kBase, &error));
}

}  // namespace
