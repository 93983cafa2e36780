// SPDX-License-Identifier: BSD-2-Clause-Patent
// PI HOB lists as the firmware model lays them out: built HOB by HOB into the
// bytes they occupy in memory, malformed lists with the same calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Uefi.h"

namespace sim {

constexpr std::uint16_t kHobHandoff = 0x0001;
constexpr std::uint16_t kHobMemoryAllocation = 0x0002;
constexpr std::uint16_t kHobResourceDescriptor = 0x0003;
constexpr std::uint16_t kHobGuidExtension = 0x0004;
constexpr std::uint16_t kHobFirmwareVolume = 0x0005;
constexpr std::uint16_t kHobCpu = 0x0006;
constexpr std::uint16_t kHobEndOfList = 0xFFFF;

// A HOB list in memory: its bytes, and how much memory it lies in (at least
// the bytes; zeros follow them). A list that breaks the PI rules is laid out
// with enough memory behind it that a walk bounded as the driver's is stays
// inside it.
struct HobListLayout {
  std::vector<std::uint8_t> bytes;
  std::size_t allocation = 0;
};

class HobListBuilder {
 public:
  // A HOB of `type` whose header says `length` and that takes `size` bytes of
  // memory (by default its length), zero-filled behind the header. The next
  // HOB begins `size` bytes on, even inside this one's header when `size` is
  // less than 8.
  HobListBuilder &Hob(std::uint16_t type, std::uint16_t length, std::size_t size);
  HobListBuilder &Hob(std::uint16_t type, std::uint16_t length) { return Hob(type, length, length); }
  // A HOB of `type` that carries `name` at offset 8, where a GUID-extension
  // HOB has its Name (and a memory-allocation HOB too), followed by
  // `dataBytes`.
  HobListBuilder &Named(std::uint16_t type, const EFI_GUID &name, std::uint16_t dataBytes = 0);
  HobListBuilder &GuidHob(const EFI_GUID &name, std::uint16_t dataBytes = 0) {
    return Named(kHobGuidExtension, name, dataBytes);
  }
  HobListBuilder &End() { return Hob(kHobEndOfList, 8); }
  // What a list handed over by platform firmware begins with: the hand-off
  // HOB, CPU, memory and firmware-volume HOBs, and GUID HOBs of other
  // components.
  HobListBuilder &Typical();

  // Where the next HOB begins.
  std::size_t Size() const { return end_; }
  HobListLayout Build(std::size_t allocation = 0) const;

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t end_ = 0;
};

// The default board's list: typical HOBs and the end-of-list HOB, no marker.
HobListLayout TypicalHobList();

}  // namespace sim
