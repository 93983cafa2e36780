// SPDX-License-Identifier: BSD-2-Clause-Patent
// The worst-case boot stall: for each fault of the fault matrix, at the
// default time-stamp-counter rate (2 GHz) and the model's access costs, the
// simulated time the driver spent before returning, in counter ticks and in
// milliseconds; then the worst of them and the bound that runner/StallBound
// derives for the shipped table. Figures, not pass/fail.
//
// stall-bench [--image]   (--image: the shipped image on the emulated CPU;
//                          by default the host build, which makes the same
//                          accesses at the same simulated times)
#include <cstdio>
#include <cstring>
#include <memory>

#include "BenchArguments.h"
#include "runner/HostModuleState.h"
#include "runner/ImageTarget.h"
#include "runner/StallBound.h"
#include "runner/Target.h"
#include "sim/FaultMatrix.h"
#include "sim/Presets.h"

namespace {

double Milliseconds(sim::Picoseconds t) { return static_cast<double>(t) / sim::kMillisecond; }

}  // namespace

int main(int argc, char **argv) {
  const char *const usage =
      "usage: stall-bench [--image]\n"
      "  the simulated time the driver spends under each fault of the fault matrix at the\n"
      "  default counter rate, the worst, and the bound the driver's own limits give\n"
      "  --image  run the shipped image on the emulated CPU (default: the host build,\n"
      "           which makes the same accesses at the same simulated times)\n";
  if (const auto status = HelpOrRefusal(argc, argv, usage, [](int index, const char *argument) {
        return index == 1 && std::strcmp(argument, "--image") == 0;
      })) {
    return *status;
  }
  const bool image = argc > 1;
  std::unique_ptr<runner::Target> target =
      image ? runner::MakeImageTarget(HIDPROBE_IMAGE_DIR "/" HIDPROBE_VARIANT ".efi")
            : runner::MakeHostTarget(HIDPROBE_IMAGE_DIR "/" HIDPROBE_VARIANT ".efi");
  const std::size_t entries = runner::ProbeTableAtLoad().size() - 1;

  sim::Platform reference;
  sim::BuildDefaultBoard(reference);
  const std::uint64_t hz = reference.tscHz;
  const runner::StallBound bound = runner::StallBoundFor(reference);
  std::printf("%s, %zu probe entr%s, time-stamp counter at %.3f GHz\n\n",
              image ? "shipped image on the emulated CPU" : "host build", entries,
              entries == 1 ? "y" : "ies", static_cast<double>(hz) / 1e9);
  std::printf("%-32s %-24s %16s %12s\n", "fault", "status", "TSC ticks", "ms");

  const auto ticks = [hz](sim::Picoseconds t) {
    return static_cast<unsigned long long>(static_cast<unsigned __int128>(t) * hz / sim::kSecond);
  };
  const char *worstName = "";
  sim::Picoseconds worst = 0;
  const auto report = [&](const char *name, void (*apply)(sim::Platform &)) {
    sim::Platform platform;
    sim::BuildDefaultBoard(platform);
    if (apply != nullptr) apply(platform);
    // Only the time counts here: the fault matrix test checks the rest.
    platform.trace().SetLimit(0);
    const runner::RunResult result = target->Run(platform);
    const sim::Picoseconds spent = platform.clock().Now();
    std::printf("%-32s %-24s %16llu %12.3f\n", name,
                result.returned ? sim::StatusName(result.status).c_str() : "(stopped)",
                ticks(spent), Milliseconds(spent));
    if (spent > worst) {
      worst = spent;
      worstName = name;
    }
  };
  report("(none: the default board)", nullptr);
  for (const sim::NamedFault &fault : sim::FaultMatrix()) report(fault.name, fault.apply);

  std::printf("\nworst: %s, %llu TSC ticks, %.3f ms\n", worstName, ticks(worst),
              Milliseconds(worst));
  std::printf(
      "bound: %llu TSC ticks, %.3f ms = calibration window %.3f ms + lookup, preparation "
      "and restore %.3f ms + %zu x entry %.3f ms (deadline %.3f ms)\n",
      ticks(bound.Total(entries)), Milliseconds(bound.Total(entries)),
      Milliseconds(bound.calibration), Milliseconds(bound.fixed), entries,
      Milliseconds(bound.perEntry), Milliseconds(bound.deadline));
  return 0;
}
