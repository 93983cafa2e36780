// hidprobe-sim: runs the driver on a named simulated platform and prints what
// it did. By default it runs the shipped image on the emulated CPU; --host runs
// the driver's sources built for this machine instead.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "runner/ImageTarget.h"
#include "runner/Report.h"
#include "runner/Target.h"
#include "sim/Presets.h"

namespace {

const char *const kDefaultImage = HIDPROBE_IMAGE_DIR "/" HIDPROBE_VARIANT ".efi";

void Usage(FILE *out) {
  std::fprintf(out,
               "usage: hidprobe-sim [--preset NAME] [--image PATH | --host] [--trace] [--list]\n"
               "  --preset NAME  the simulated platform (default: \"default\")\n"
               "  --image PATH   the firmware image to run, with its linker map beside it\n"
               "                 (default: %s)\n"
               "  --host         run the driver's sources built for this machine instead\n"
               "  --trace        print every access (address, width, value, time) by phase\n"
               "  --list         list the platform presets\n",
               kDefaultImage);
}

}  // namespace

int main(int argc, char **argv) {
  std::string presetName = "default";
  std::string imagePath = kDefaultImage;
  bool host = false, trace = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--preset") && i + 1 < argc) {
      presetName = argv[++i];
    } else if (!std::strcmp(argv[i], "--image") && i + 1 < argc) {
      imagePath = argv[++i];
    } else if (!std::strcmp(argv[i], "--host")) {
      host = true;
    } else if (!std::strcmp(argv[i], "--trace")) {
      trace = true;
    } else if (!std::strcmp(argv[i], "--list")) {
      for (const sim::Preset &preset : sim::Presets()) {
        std::printf("%-18s %s\n", preset.name, preset.description);
      }
      return 0;
    } else {
      const bool help = !std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h");
      Usage(help ? stdout : stderr);
      return help ? 0 : 2;
    }
  }

  const sim::Preset *preset = sim::FindPreset(presetName);
  if (preset == nullptr) {
    std::fprintf(stderr, "hidprobe-sim: no preset \"%s\" (see --list)\n", presetName.c_str());
    return 2;
  }
  std::unique_ptr<runner::Target> target;
  try {
    target = host ? runner::MakeHostTarget() : runner::MakeImageTarget(imagePath);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "hidprobe-sim: %s\n", error.what());
    return 2;
  }
  sim::Platform platform;
  preset->build(platform);
  const runner::RunResult result = target->Run(platform);

  if (host) {
    std::printf("%s built for this machine", HIDPROBE_VARIANT);
  } else {
    std::printf("%s on the emulated CPU", imagePath.c_str());
  }
  std::printf(", platform \"%s\": %s\n", preset->name, preset->description);
  const auto lines = trace ? runner::TraceLines(platform, result) : runner::Narrate(platform, result);
  for (const std::string &line : lines) std::printf("  %s\n", line.c_str());
  for (const std::string &line : runner::Summarise(platform, result)) {
    std::printf("%s\n", line.c_str());
  }
  return result.returned ? 0 : 1;
}
