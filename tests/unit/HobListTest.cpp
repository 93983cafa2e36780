// SPDX-License-Identifier: BSD-2-Clause-Patent
// FindHobList's cache and FindGuidExtensionHob's walk, called directly on
// hand-made tables in memory whose neighbouring pages are unreadable: a read
// the driver must not make crashes the test.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "ModulePointers.h"
#include "sim/HobListBuilder.h"
#include "startup/CalibrationGate.h"
#include "startup/HobList.h"

namespace {

// Pages of readable memory followed by one that faults on any access.
class GuardedMemory {
 public:
  explicit GuardedMemory(std::size_t bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    size_ = (bytes + page - 1) / page * page;
    base_ = static_cast<std::uint8_t *>(
        mmap(nullptr, size_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + size_, page, PROT_NONE);
    page_ = page;
  }
  ~GuardedMemory() { munmap(base_, size_ + page_); }
  GuardedMemory(const GuardedMemory &) = delete;
  GuardedMemory &operator=(const GuardedMemory &) = delete;

  // The `bytes` just below the guard page.
  template <class T = std::uint8_t>
  T *Last(std::size_t bytes) { return reinterpret_cast<T *>(base_ + size_ - bytes); }
  void MakeUnreadable() { mprotect(base_, size_, PROT_NONE); }

 private:
  std::uint8_t *base_ = nullptr;
  std::size_t size_ = 0, page_ = 0;
};

constexpr EFI_GUID kOtherGuid = {
    0x8868E871, 0xE4F1, 0x11D3, {0xBC, 0x22, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

class FindHobListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SystemTable = nullptr;
    HobList = nullptr;
  }
  void TearDown() override {
    SystemTable = nullptr;
    HobList = nullptr;
  }

  // A system table whose fields beyond NumberOfTableEntries lie on the guard
  // page.
  EFI_SYSTEM_TABLE *SystemTableEndingAtEntryCount(GuardedMemory &memory, UINTN entries) {
    constexpr std::size_t kReadable = __builtin_offsetof(EFI_SYSTEM_TABLE, ConfigurationTable);
    EFI_SYSTEM_TABLE *table = memory.Last<EFI_SYSTEM_TABLE>(kReadable);
    table->NumberOfTableEntries = entries;
    return table;
  }

  int listA = 0, listB = 0;  // stand-ins for two HOB lists
};

TEST_F(FindHobListTest, AnEmptyConfigurationTableIsNotRead) {
  GuardedMemory memory(4096);
  SystemTable = SystemTableEndingAtEntryCount(memory, 0);
  EXPECT_EQ(FindHobList(), nullptr);
  EXPECT_EQ(HobList, nullptr);
}

TEST_F(FindHobListTest, TakesTheLowestEntryUnderTheGuidAndThenReadsNothingAgain) {
  GuardedMemory memory(4096);
  auto *entries = memory.Last<EFI_CONFIGURATION_TABLE>(3 * sizeof(EFI_CONFIGURATION_TABLE));
  entries[0] = {kOtherGuid, &listB};
  entries[1] = {HobListGuid, &listA};
  entries[2] = {HobListGuid, &listB};
  static EFI_SYSTEM_TABLE system{};
  system.NumberOfTableEntries = 3;
  system.ConfigurationTable = entries;
  SystemTable = &system;

  EXPECT_EQ(FindHobList(), &listA);
  EXPECT_EQ(HobList, &listA);
  // Neither the system table nor the configuration table is read again,
  // whatever they hold now.
  system.NumberOfTableEntries = 0;
  SystemTable = nullptr;
  memory.MakeUnreadable();
  EXPECT_EQ(FindHobList(), &listA);
}

TEST_F(FindHobListTest, ALookupThatFindsNothingLeavesTheCacheUnsetAndIsRepeated) {
  const struct {
    const char *name;
    EFI_CONFIGURATION_TABLE first;
    UINTN entries;
  } cases[] = {
      {"no entry under the GUID", {kOtherGuid, &listB}, 1},
      {"null VendorTable, a list behind it", {HobListGuid, nullptr}, 2},
  };
  for (const auto &c : cases) {
    HobList = nullptr;
    EFI_CONFIGURATION_TABLE entries[2] = {c.first, {HobListGuid, &listB}};
    EFI_SYSTEM_TABLE system{};
    system.NumberOfTableEntries = c.entries;
    system.ConfigurationTable = entries;
    SystemTable = &system;
    EXPECT_EQ(FindHobList(), nullptr) << c.name;
    EXPECT_EQ(HobList, nullptr) << c.name;
    // The firmware installs the list later: the next call sees it.
    entries[0] = {HobListGuid, &listA};
    EXPECT_EQ(FindHobList(), &listA) << c.name;
  }
}

TEST(FindGuidExtensionHobTest, ReturnsTheFirstGuidExtensionHobOfThatName) {
  const EFI_GUID marker = CalibrationHobGuid;
  sim::HobListBuilder hobs;
  hobs.Typical();
  const std::size_t first = hobs.Size();
  hobs.GuidHob(marker, 8);
  hobs.GuidHob(marker).End();
  const sim::HobListLayout list = hobs.Build();
  std::vector<std::uint64_t> memory(list.bytes.size() / 8 + 1);
  std::memcpy(memory.data(), list.bytes.data(), list.bytes.size());
  const auto *start = reinterpret_cast<const std::uint8_t *>(memory.data());
  EXPECT_EQ(reinterpret_cast<const std::uint8_t *>(FindGuidExtensionHob(start, &marker)),
            start + first);
}

// A list that has lost its end-of-list HOB, its HOBs running on up to the
// walk's bound and the guard page right behind it.
TEST(FindGuidExtensionHobTest, AListWithoutItsEndIsWalkedNoFurtherThanTheBound) {
  GuardedMemory memory(MaxHobListBytes);
  std::uint8_t *start = memory.Last(MaxHobListBytes);
  sim::HobListBuilder hobs;
  while (hobs.Size() + 0xFFF8 <= MaxHobListBytes - 8) hobs.Hob(sim::kHobResourceDescriptor, 0xFFF8);
  hobs.Hob(sim::kHobResourceDescriptor, static_cast<std::uint16_t>(MaxHobListBytes - 8 - hobs.Size()));
  hobs.Hob(sim::kHobCpu, 8);  // the last header within the bound
  ASSERT_EQ(hobs.Size(), MaxHobListBytes);
  const sim::HobListLayout list = hobs.Build();
  std::memcpy(start, list.bytes.data(), list.bytes.size());
  const EFI_GUID marker = CalibrationHobGuid;
  EXPECT_EQ(FindGuidExtensionHob(start, &marker), nullptr);
}

}  // namespace
