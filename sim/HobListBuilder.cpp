// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/HobListBuilder.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {
// GUIDs of other components' HOBs: made up, none of them the marker.
constexpr EFI_GUID kPlatformInfoHob = {
    0x6F1B3C2A, 0x54D0, 0x4E8B, {0x9A, 0x11, 0x3C, 0x5E, 0x70, 0x2B, 0xD4, 0x19}};
constexpr EFI_GUID kMemoryMapHob = {
    0xA03D7E95, 0x2C14, 0x4B6F, {0x8E, 0x27, 0x61, 0x0D, 0xB3, 0x4A, 0x9C, 0x52}};
constexpr EFI_GUID kStackAllocation = {
    0x1C55E0B7, 0x8A92, 0x4D33, {0xB0, 0x6E, 0x2F, 0x91, 0x4C, 0x07, 0xEA, 0x38}};
}  // namespace

// The buffer is grown to at least at + 8, so the header fits even when size is under 8, and
// everything from at onward is zeroed. With size 2, the next HOB's type overwrites this one's
// length.
HobListBuilder &HobListBuilder::Hob(std::uint16_t type, std::uint16_t length, std::size_t size) {
  const std::size_t at = end_;
  end_ = at + size;
  bytes_.resize(std::max(end_, at + 8));
  std::memset(&bytes_[at], 0, bytes_.size() - at);
  std::memcpy(&bytes_[at], &type, 2);
  std::memcpy(&bytes_[at + 2], &length, 2);
  return *this;
}

HobListBuilder &HobListBuilder::Named(std::uint16_t type, const EFI_GUID &name,
                                      std::uint16_t dataBytes) {
  const std::size_t at = end_;
  // The header length counts the 24-byte header and name plus the data: 40 data bytes give a
  // length of 64. Data bytes hold their own index, cut to 8 bits.
  Hob(type, static_cast<std::uint16_t>(24 + dataBytes));
  std::memcpy(&bytes_[at + 8], &name, sizeof name);
  for (std::size_t i = 0; i < dataBytes; ++i) bytes_[at + 24 + i] = static_cast<std::uint8_t>(i);
  return *this;
}

HobListBuilder &HobListBuilder::Typical() {
  return Hob(kHobHandoff, 56)
      .Hob(kHobCpu, 16)
      .Hob(kHobResourceDescriptor, 48)
      .Hob(kHobResourceDescriptor, 48)
      .Named(kHobMemoryAllocation, kStackAllocation, 24)
      .Hob(kHobFirmwareVolume, 24)
      .GuidHob(kPlatformInfoHob, 40)
      .GuidHob(kMemoryMapHob, 96);
}

HobListLayout HobListBuilder::Build(std::size_t allocation) const {
  // The allocation is never smaller than the bytes built.
  return HobListLayout{bytes_, std::max(allocation, bytes_.size())};
}

HobListLayout TypicalHobList() { return HobListBuilder().Typical().End().Build(); }

}  // namespace sim
