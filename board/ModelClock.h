// SPDX-License-Identifier: BSD-2-Clause-Patent
// The models' clock on the board follows the host's monotonic clock. The
// guest reads the time-stamp counter and QEMU's PM timer, both of which run
// with the host's time under TCG, so a bus that the model times in real time
// keeps pace with the driver's deadline and the calibration window; and a
// controller whose transfer ends while nobody reads its registers (a kernel
// driver asleep until its interrupt) still ends it when it should.
#pragma once

#include <time.h>

#include "sim/Clock.h"

namespace board {

class ModelClock {
 public:
  ModelClock() : start_(Monotonic()) {}

  // Real time since the server started.
  sim::Picoseconds Now() const { return Monotonic() - start_; }
  // Brings `clock` up to now; it never goes back.
  void Follow(sim::Clock &clock) const {
    const sim::Picoseconds now = Now();
    if (now > clock.Now()) clock.Advance(now - clock.Now());
  }
  // How long from now until model time `at`, for a wait (0 when past).
  sim::Picoseconds Until(sim::Picoseconds at) const {
    const sim::Picoseconds now = Now();
    return at > now ? at - now : 0;
  }

 private:
  static sim::Picoseconds Monotonic() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<sim::Picoseconds>(now.tv_sec) * sim::kSecond +
           static_cast<sim::Picoseconds>(now.tv_nsec) * sim::kNanosecond;
  }

  sim::Picoseconds start_;
};

}  // namespace board
