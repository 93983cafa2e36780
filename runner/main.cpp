// hidprobe-sim: runs the driver on a named simulated platform and prints what
// it did. By default it runs the shipped image on the emulated CPU; --host runs
// the driver's sources built for this machine instead.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "runner/ImageTarget.h"
#include "runner/Report.h"
#include "runner/Target.h"
#include "runner/Waveform.h"
#include "sim/I2cBoard.h"
#include "sim/Presets.h"

namespace {

const char *const kDefaultImage = HIDPROBE_IMAGE_DIR "/" HIDPROBE_VARIANT ".efi";

void Usage(FILE *out) {
  std::fprintf(out,
               "usage: hidprobe-sim [--preset NAME] [--image PATH | --host] [--trace] [--list]\n"
               "                    [--vcd FILE [--vcd-controller N]]\n"
               "  --preset NAME  the simulated platform (default: \"default\")\n"
               "  --image PATH   the firmware image to run, with its linker map beside it\n"
               "                 (default: %s)\n"
               "  --host         run the driver's sources built for this machine instead\n"
               "  --trace        print every access (address, width, value, time) by phase\n"
               "  --list         list the platform presets\n"
               "  --vcd FILE     write the I2C bus (scl, sda) as a VCD waveform, with the\n"
               "                 controller's reset, enable, enable-status and activity\n"
               "  --vcd-controller N\n"
               "                 the controller whose bus --vcd writes (default: the first\n"
               "                 one the run enabled, which is the first one probed)\n",
               kDefaultImage);
}

// Writes one controller's bus as a VCD file and says which it was.
bool WriteWaveform(const sim::Platform &platform, const sim::Preset &preset, const std::string &path,
                   std::optional<unsigned> chosen) {
  const std::optional<unsigned> first = runner::FirstControllerEnabled(platform);
  const unsigned index = chosen.value_or(first.value_or(sim::kHidDeviceController));
  const sim::I2cController *controller = runner::SyncedController(platform, index);
  if (controller == nullptr) {
    std::fprintf(stderr, "hidprobe-sim: no waveform: the board has no I2C controller %u%s\n", index,
                 first || chosen ? "" : " and the run enabled none");
    return false;
  }
  const std::string vcd = runner::I2cVcd(
      controller->record(), "I2C controller " + std::to_string(index) + " on platform \"" + preset.name + "\"");
  std::ofstream file(path, std::ios::binary);
  file << vcd;
  file.close();
  if (!file) {
    std::fprintf(stderr, "hidprobe-sim: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("waveform file  bus %u written to %s%s\n", index, path.c_str(),
              controller->record().Lines().empty() ? " (the bus stayed idle)" : "");
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::string presetName = "default";
  std::string imagePath = kDefaultImage;
  std::string vcdPath;
  std::optional<unsigned> vcdController;
  bool host = false, trace = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--preset") && i + 1 < argc) {
      presetName = argv[++i];
    } else if (!std::strcmp(argv[i], "--image") && i + 1 < argc) {
      imagePath = argv[++i];
    } else if (!std::strcmp(argv[i], "--vcd") && i + 1 < argc) {
      vcdPath = argv[++i];
    } else if (!std::strcmp(argv[i], "--vcd-controller") && i + 1 < argc) {
      char *end = nullptr;
      const unsigned long index = std::strtoul(argv[++i], &end, 0);
      if (*argv[i] == '\0' || *end != '\0' || index > 7) {
        std::fprintf(stderr, "hidprobe-sim: --vcd-controller takes a controller index 0 to 7\n");
        return 2;
      }
      vcdController = static_cast<unsigned>(index);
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
  if (!vcdPath.empty() && !WriteWaveform(platform, *preset, vcdPath, vcdController)) return 2;
  return result.returned ? 0 : 1;
}
