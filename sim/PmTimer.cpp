// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/PmTimer.h"

#include "sim/Platform.h"

namespace sim {
namespace {

// Answers only 32-bit reads; 8-bit reads and writes keep PortDevice's defaults, so they read 0xFF
// and are dropped.
class PmTimer : public PortDevice {
 public:
  PmTimer(const Clock &clock, const PmTimerSetup &setup) : clock_(clock), setup_(setup) {}

  std::uint32_t In32() override {
    Picoseconds now = clock_.Now();
    if (setup_.stopsAt && now > *setup_.stopsAt) now = *setup_.stopsAt;
    // The 128-bit product keeps picoseconds times rate from overflowing: one simulated second
    // gives hz ticks, 3,579,545 by default, and the cast wraps the count modulo 2^32.
    const auto ticks =
        static_cast<std::uint32_t>(static_cast<unsigned __int128>(now) * setup_.hz / kSecond);
    std::uint32_t count = setup_.countsDown ? setup_.valueAtZero - ticks : setup_.valueAtZero + ticks;
    // readings_ starts at 0, so the second, fourth and later even-numbered readings carry the
    // flicker.
    if ((readings_++ & 1) != 0) count ^= setup_.flickerMask;
    return setup_.thirtyTwoBit ? count : (count & 0xFFFFFF) | (setup_.upperBits & 0xFF000000);
  }

 private:
  const Clock &clock_;
  PmTimerSetup setup_;
  std::uint64_t readings_ = 0;
};

}  // namespace

void AttachPmTimer(Platform &platform, const PmTimerSetup &setup) {
  platform.MapPort(platform.Values().pmTimerPort, std::make_shared<PmTimer>(platform.clock(), setup));
}

void RemovePmTimer(Platform &platform) { platform.UnmapPort(platform.Values().pmTimerPort); }

}  // namespace sim
