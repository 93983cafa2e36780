// SPDX-License-Identifier: BSD-2-Clause-Patent
// Simulated time. It advances only when the driver touches the platform (each
// access has a modelled cost), so a run's timing depends on what the driver
// does and not on the host it runs on: the host build and the emulated image
// see the same clock.
#pragma once

#include <cstdint>

namespace sim {

using Picoseconds = std::uint64_t;
constexpr Picoseconds kNanosecond = 1000;
constexpr Picoseconds kMicrosecond = 1000 * kNanosecond;
constexpr Picoseconds kMillisecond = 1000 * kMicrosecond;
constexpr Picoseconds kSecond = 1000 * kMillisecond;

class Clock {
 public:
  Picoseconds Now() const { return now_; }
  void Advance(Picoseconds by) { now_ += by; }

  // Ticks of a counter running at `hz` from time 0, rounded down.
  std::uint64_t TicksAt(std::uint64_t hz) const {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(now_) * hz / kSecond);
  }

 private:
  Picoseconds now_ = 0;
};

}  // namespace sim
