#include "sim/PmTimer.h"

#include "sim/Platform.h"

namespace sim {
namespace {

class PmTimer : public PortDevice {
 public:
  PmTimer(const Clock &clock, const PmTimerSetup &setup) : clock_(clock), setup_(setup) {}

  std::uint32_t In32() override {
    Picoseconds now = clock_.Now();
    if (setup_.stopsAt && now > *setup_.stopsAt) now = *setup_.stopsAt;
    const auto ticks = static_cast<unsigned __int128>(now) * kPmTimerHz / kSecond;
    const std::uint32_t count = setup_.valueAtZero + static_cast<std::uint32_t>(ticks);
    return setup_.thirtyTwoBit ? count : (count & 0xFFFFFF) | (setup_.upperBits & 0xFF000000);
  }

 private:
  const Clock &clock_;
  PmTimerSetup setup_;
};

}  // namespace

void AttachPmTimer(Platform &platform, const PmTimerSetup &setup) {
  platform.MapPort(kPmTimerPort, std::make_shared<PmTimer>(platform.clock(), setup));
}

void RemovePmTimer(Platform &platform) { platform.UnmapPort(kPmTimerPort); }

}  // namespace sim
