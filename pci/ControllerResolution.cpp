// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "ControllerResolution.h"

#include "I2cControllers.h"
#include "ReportHooks.h"

UINT8 HubSeries = HubSeriesUnknown;

namespace {

// The hub identifies itself at bus 0, device 31, function 0.
constexpr UINT8 HubDevice = 31;
constexpr UINT8 HubFunction = 0;
// Device IDs of a series differ only in bits 4:0.
constexpr UINT16 HubDeviceIdMask = 0xFFE0;

// Each controller owns an 8 KiB slot of the mirror area; its mirror is the
// slot's upper page. The table is computed rather than stored.
constexpr UINT64 MirrorSlotBytes = 0x2000;
constexpr UINT64 MirrorPageInSlot = 0x1000;
static_assert(MirrorSlotBytes * I2cControllerCount == MirrorAreaBytes);

constexpr ConfigAddress ControllerMirror(UINT64 AreaBase, UINT8 ControllerIndex) {
  return AreaBase + MirrorSlotBytes * ControllerIndex + MirrorPageInSlot;
}
static_assert(ControllerMirror(0xFE020000, 0) == 0xFE021000 &&
              ControllerMirror(0xFE020000, 1) == 0xFE023000 &&
              ControllerMirror(0xFE020000, 4) == 0xFE029000 &&
              ControllerMirror(0xFE020000, 7) == 0xFE02F000);

// The expected Device IDs, by the hub's series and controller index:
//   series 5      0x51E8 0x51E9 0x51EA 0x51EB 0x51C5 0x51C6 0x51D8 0x51D9
//   series 4      0x43E8 0x43E9 0x43EA 0x43EB 0x43AD 0x43AE 0x43D8 0x43D9
//   not known     0xA0E8 0xA0E9 0xA0EA 0xA0EB 0xA0C5 0xA0C6 0xA0D8 0xA0D9
// kept as each series' high byte, found by the series code's bits 1:0 (4
// gives 0, 5 gives 1, 0xFF gives 3), and two rows of low bytes (series 4's
// differ from the others' at indexes 4 and 5): 20 bytes of the image's
// read-only data rather than 48. Byte-aligned, so that the compiler packs
// them among the other constants.
alignas(1) constexpr UINT8 DeviceIdHighBySeries[4] = {0x43, 0x51, 0, 0xA0};
alignas(1) constexpr UINT8 DeviceIdLow[2][I2cControllerCount] = {
    {0xE8, 0xE9, 0xEA, 0xEB, 0xC5, 0xC6, 0xD8, 0xD9},
    {0xE8, 0xE9, 0xEA, 0xEB, 0xAD, 0xAE, 0xD8, 0xD9},
};

constexpr UINT16 DeviceIdOf(UINT8 Series, UINT8 ControllerIndex) {
  return static_cast<UINT16>(DeviceIdHighBySeries[Series & 3] << 8 |
                             DeviceIdLow[Series == HubSeries4][ControllerIndex]);
}
static_assert(DeviceIdOf(HubSeries5, 0) == 0x51E8 && DeviceIdOf(HubSeries5, 4) == 0x51C5 &&
              DeviceIdOf(HubSeries5, 7) == 0x51D9 && DeviceIdOf(HubSeries4, 1) == 0x43E9 &&
              DeviceIdOf(HubSeries4, 4) == 0x43AD && DeviceIdOf(HubSeries4, 5) == 0x43AE &&
              DeviceIdOf(HubSeries4, 6) == 0x43D8 && DeviceIdOf(HubSeriesUnknown, 3) == 0xA0EB &&
              DeviceIdOf(HubSeriesUnknown, 5) == 0xA0C6 && DeviceIdOf(HubSeriesUnknown, 7) == 0xA0D9);

}  // namespace

UINT8 DetectHubSeries() {
  if (HubSeries != HubSeriesUnknown) {
    return HubSeries;
  }
  const UINT16 Family =
      ConfigRead16(EcamAddress(HubDevice, HubFunction), PCI_DEVICE_ID) & HubDeviceIdMask;
  UINT8 Series = HubSeries5;
  if (Family != 0x5180) {
    Series = HubSeries4;
    SEPARATE_TESTS();
    if (Family != 0x7A00 && Family != 0x7A80) {
      Series = HubSeriesUnknown;
    }
  }
  HubSeries = Series;
  return Series;
}

UINT16 ExpectedDeviceId(UINT8 ControllerIndex) {
  const UINT16 Id = DeviceIdOf(DetectHubSeries(), ControllerIndex);
  HIDPROBE_REPORT(NoteExpectedDeviceId(Id));
  return Id;
}

ConfigAddress ResolveControllerConfig(UINT8 ControllerIndex) {
  const UINT32 AreaBase = MirrorAreaBase;
  if (AreaBase != NoMirrors) {
    const ConfigAddress Mirror = ControllerMirror(AreaBase, ControllerIndex);
    // The mirror is read before the hub is classified: a statement of its
    // own, since the operands of == may be evaluated in either order.
    const UINT16 MirrorDeviceId = ConfigRead16(Mirror, PCI_DEVICE_ID);
    if (MirrorDeviceId == ExpectedDeviceId(ControllerIndex)) {
      HIDPROBE_REPORT(ReportReachedByMirror(ControllerIndex, Mirror, MirrorDeviceId));
      return Mirror;
    }
    HIDPROBE_REPORT(ReportReachedByEcam(ControllerIndex, Mirror, MirrorDeviceId));
  } else {
    HIDPROBE_REPORT(ReportReachedByEcam(ControllerIndex, NoMirrors, 0));
  }
  return EcamAddress(I2cControllerDevice(ControllerIndex), I2cControllerFunction(ControllerIndex));
}
