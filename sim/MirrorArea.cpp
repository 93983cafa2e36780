// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/MirrorArea.h"

#include "sim/Presets.h"

namespace sim {

// The slot index is offset / kMirrorSlotSize, and only the slot's upper page reaches configuration
// space, at offset & 0xFFF. With 8 KiB slots, offset 0x5004 is slot 2, page offset 0x1004,
// register 0x004.
PciFunction *MirrorArea::Shown(std::uint64_t offset) const {
  const unsigned index = static_cast<unsigned>(offset / kMirrorSlotSize);
  const bool upperPage = offset % kMirrorSlotSize >= 0x1000;
  if (index >= 8 || !upperPage || views[index] != MirrorView::Shows) return nullptr;
  return bus_.Find(kControllerPlaces[index].device, kControllerPlaces[index].function);
}

std::uint64_t MirrorArea::Read(std::uint64_t offset, unsigned width) {
  const unsigned index = static_cast<unsigned>(offset / kMirrorSlotSize);
  const bool upperPage = offset % kMirrorSlotSize >= 0x1000;
  // The pattern fills both halves of a 64-bit value and is shifted by the byte offset within a
  // dword, so a narrow unaligned read gets the matching bytes once Platform truncates it to width.
  if (index < 8 && upperPage && views[index] == MirrorView::Garbage) {
    const std::uint64_t pattern = std::uint64_t{garbage} << 32 | garbage;
    return pattern >> (8 * (offset % 4));
  }
  if (PciFunction *function = Shown(offset)) return function->ReadConfig(offset & 0xFFF, width);
  // Hidden views, lower pages and absent functions read all ones.
  return ~0ULL;
}

void MirrorArea::Write(std::uint64_t offset, unsigned width, std::uint64_t value) {
  // A write where no configuration space is shown is dropped.
  if (PciFunction *function = Shown(offset)) function->WriteConfig(offset & 0xFFF, width, value);
}

}  // namespace sim
