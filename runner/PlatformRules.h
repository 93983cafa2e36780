// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform contract's rules for the platform values an image carries,
// stated here on their own, so that the checker and the report do not take
// the driver's word for them: ECAM 1 MiB-aligned, not at 0, bus 0 below 2^36
// (the least physical-address width of any x86-64 processor) and at least
// bus 0 decoded; the PM timer's port dword-aligned. And what of the platform's
// own a register window must stay clear of.
#pragma once

#include <cstdint>
#include <string>

#include "sim/PlatformValues.h"

namespace sim {
class Platform;
}  // namespace sim

namespace runner {

// Why the driver may not use the image's values, in a few words, or empty
// when it may.
std::string WhyPlatformUnusable(const sim::PlatformValues &values);
bool PmTimerPortUsable(const sim::PlatformValues &values);

// What of the platform's own a store to `address` would reach instead of a
// device's register window: configuration space (ECAM or the mirror area, as
// `values` place them) or the driver's own loaded image. The address map
// lets these win over any BAR.
enum class PlatformClash { None, Ecam, MirrorArea, DriverImage };
PlatformClash ClashWithPlatform(const sim::PlatformValues &values, const sim::Platform &platform,
                                std::uint64_t address);

}  // namespace runner
