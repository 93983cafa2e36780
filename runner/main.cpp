// hidprobe-sim: runs the driver on a named simulated platform and prints what
// it did.
#include <cstdio>
#include <cstring>
#include <string>

#include "runner/Report.h"
#include "runner/Target.h"
#include "sim/Presets.h"

namespace {

void Usage() {
  std::printf(
      "usage: hidprobe-sim [--preset NAME] [--trace] [--list]\n"
      "  --preset NAME  the simulated platform (default: \"default\")\n"
      "  --trace        print every access (address, width, value, time)\n"
      "  --list         list the platform presets\n");
}

}  // namespace

int main(int argc, char **argv) {
  std::string presetName = "default";
  bool trace = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--preset") && i + 1 < argc) {
      presetName = argv[++i];
    } else if (!std::strcmp(argv[i], "--trace")) {
      trace = true;
    } else if (!std::strcmp(argv[i], "--list")) {
      for (const sim::Preset &preset : sim::Presets()) {
        std::printf("%-16s %s\n", preset.name, preset.description);
      }
      return 0;
    } else {
      Usage();
      return !std::strcmp(argv[i], "--help") ? 0 : 2;
    }
  }

  const sim::Preset *preset = sim::FindPreset(presetName);
  if (preset == nullptr) {
    std::fprintf(stderr, "hidprobe-sim: no preset \"%s\" (see --list)\n", presetName.c_str());
    return 2;
  }
  sim::Platform platform;
  preset->build(platform);
  auto target = runner::MakeHostTarget();
  const runner::RunResult result = target->Run(platform);

  std::printf("%s on the %s build, platform \"%s\": %s\n", HIDPROBE_VARIANT,
              target->Name().c_str(), preset->name, preset->description);
  if (trace) {
    for (const sim::Access &access : platform.trace().Entries()) {
      std::printf("  %s\n", sim::Describe(access).c_str());
    }
  } else {
    for (const std::string &line : runner::Narrate(platform)) std::printf("  %s\n", line.c_str());
  }
  for (const std::string &line : runner::Summarise(platform, result)) {
    std::printf("%s\n", line.c_str());
  }
  return result.returned ? 0 : 1;
}
