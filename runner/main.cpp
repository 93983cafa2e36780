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
  std::fprintf(
      out,
      "usage: hidprobe-sim [--preset NAME] [--image PATH | --host] [--trace] [--list]\n"
      "                    [--vcd FILE [--vcd-controller N]] [--trace-limit N]\n"
      "                    [--allow-cut-trace]\n"
      "  --preset NAME  the simulated platform (default: \"default\"; --list names them)\n"
      "  --image PATH   the firmware image to run on the emulated CPU, with the linker\n"
      "                 map of the same build beside it (PATH without .efi, then .map)\n"
      "                 (default: %s)\n"
      "  --host         run the driver's sources built for this machine instead of an image\n"
      "  --trace        print every access (address, width, value, time) by phase\n"
      "  --list         list the platform presets\n"
      "  --vcd FILE     write the I2C bus (scl, sda) as a VCD waveform, with the\n"
      "                 controller's reset, enable, enable-status and activity\n"
      "  --vcd-controller N\n"
      "                 the controller whose bus --vcd writes (default: the first\n"
      "                 one the run enabled, which is the first one probed)\n"
      "  --trace-limit N\n"
      "                 keep at most N accesses in the trace, 32 bytes each (default %zu);\n"
      "                 the report says where a longer run was cut\n"
      "  --allow-cut-trace\n"
      "                 exit 0 even when the trace was cut\n"
      "exit status: 0 the driver returned and the report is whole; 1 the run was stopped;\n"
      "             2 bad usage, or the image cannot be run; 3 the trace was cut\n",
      kDefaultImage, sim::Trace::kDefaultLimit);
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

// A whole number in decimal or 0x hex.
std::optional<std::size_t> Number(const char *text) {
  char *end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (*text == '\0' || *text == '-' || *end != '\0') return std::nullopt;
  return static_cast<std::size_t>(value);
}

}  // namespace

int main(int argc, char **argv) {
  std::string presetName = "default";
  std::optional<std::string> imagePath;
  std::string vcdPath;
  std::optional<unsigned> vcdController;
  std::size_t traceLimit = sim::Trace::kDefaultLimit;
  bool host = false, trace = false, allowCutTrace = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool takesValue = option == "--preset" || option == "--image" || option == "--vcd" ||
                            option == "--vcd-controller" || option == "--trace-limit";
    if (takesValue && i + 1 == argc) {
      std::fprintf(stderr, "hidprobe-sim: %s needs a value (see --help)\n", option.c_str());
      return 2;
    }
    if (option == "--preset") {
      presetName = argv[++i];
    } else if (option == "--image") {
      imagePath = argv[++i];
    } else if (option == "--vcd") {
      vcdPath = argv[++i];
    } else if (option == "--vcd-controller") {
      const auto index = Number(argv[++i]);
      if (!index || *index > 7) {
        std::fprintf(stderr, "hidprobe-sim: --vcd-controller takes a controller index 0 to 7\n");
        return 2;
      }
      vcdController = static_cast<unsigned>(*index);
    } else if (option == "--trace-limit") {
      const auto limit = Number(argv[++i]);
      if (!limit) {
        std::fprintf(stderr, "hidprobe-sim: --trace-limit takes a number of accesses\n");
        return 2;
      }
      traceLimit = *limit;
    } else if (option == "--allow-cut-trace") {
      allowCutTrace = true;
    } else if (option == "--host") {
      host = true;
    } else if (option == "--trace") {
      trace = true;
    } else if (option == "--list") {
      for (const sim::Preset &preset : sim::Presets()) {
        std::printf("%-18s %s\n", preset.name, preset.description);
      }
      return 0;
    } else if (option == "--help" || option == "-h") {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "hidprobe-sim: unknown option \"%s\" (see --help)\n", option.c_str());
      return 2;
    }
  }
  if (host && imagePath) {
    std::fprintf(
        stderr,
        "hidprobe-sim: --host runs the driver's sources built for this machine, not an image: "
        "give --image or --host, not both\n");
    return 2;
  }

  const sim::Preset *preset = sim::FindPreset(presetName);
  if (preset == nullptr) {
    std::fprintf(stderr, "hidprobe-sim: no preset \"%s\" (see --list)\n", presetName.c_str());
    return 2;
  }
  const std::string image = imagePath.value_or(kDefaultImage);
  std::unique_ptr<runner::Target> target;
  try {
    target = host ? runner::MakeHostTarget() : runner::MakeImageTarget(image);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "hidprobe-sim: %s\n", error.what());
    return 2;
  }
  sim::Platform platform;
  preset->build(platform);
  platform.trace().SetLimit(traceLimit);
  const runner::RunResult result = target->Run(platform);

  if (host) {
    std::printf("%s built for this machine", HIDPROBE_VARIANT);
  } else {
    std::printf("%s on the emulated CPU", image.c_str());
  }
  std::printf(", platform \"%s\": %s\n", preset->name, preset->description);
  const auto print = [](const std::string &line) { std::printf("  %s\n", line.c_str()); };
  if (trace) {
    runner::TraceLines(platform, result, print);
  } else {
    for (const std::string &line : runner::Narrate(platform, result)) print(line);
  }
  for (const std::string &line : runner::Summarise(platform, result)) {
    std::printf("%s\n", line.c_str());
  }
  if (!vcdPath.empty() && !WriteWaveform(platform, *preset, vcdPath, vcdController)) return 2;
  if (!result.returned) return 1;
  if (platform.trace().Dropped() > 0 && !allowCutTrace) {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "hidprobe-sim: the trace was cut after %zu accesses, so the report is incomplete: "
                 "--trace-limit %zu keeps them all, or --allow-cut-trace accepts the cut\n",
                 platform.trace().Entries().size(),
                 platform.trace().Entries().size() + platform.trace().Dropped());
    return 3;
  }
  return 0;
}
