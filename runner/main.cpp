// SPDX-License-Identifier: BSD-2-Clause-Patent
// hidprobe-sim: runs the driver on a named simulated platform and prints what
// it did. By default it runs the shipped image on the emulated CPU; --host runs
// the driver's sources built for this machine instead, and --debug the debug
// flavour's image, whose own report it prints beside its account. Every run
// is checked against the invariants, as the tests check theirs.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runner/ImageTarget.h"
#include "runner/Invariants.h"
#include "runner/Report.h"
#include "runner/Target.h"
#include "runner/Waveform.h"
#include "sim/FaultMatrix.h"
#include "sim/I2cBoard.h"
#include "sim/Presets.h"
#include "sim/ReportPorts.h"

namespace {

// Both paths come from build-time macros (the image directory and the variant name), the debug
// image's name taking a "-debug" suffix.
const char *const kDefaultImage = HIDPROBE_IMAGE_DIR "/" HIDPROBE_VARIANT ".efi";
const char *const kDebugImage = HIDPROBE_IMAGE_DIR "/" HIDPROBE_VARIANT "-debug.efi";

// The two default image paths and the trace's default limit are passed as printf arguments, so the
// text shows what this build uses.
void Usage(FILE *out) {
  std::fprintf(
      out,
      "usage: hidprobe-sim [--preset NAME | --fault NAME] [--image PATH | --host | --debug]\n"
      "                    [--pcd NAME=VALUE]... [--i2c-clock HZ] [--trace] [--list] [--devices]\n"
      "                    [--vcd FILE [--vcd-controller N]] [--trace-limit N]\n"
      "                    [--allow-cut-trace]\n"
      "  --preset NAME  the simulated platform (default: \"default\"; --list names them)\n"
      "  --fault NAME   the default board with a fault of the fault matrix (--list\n"
      "                 names them), at the board's own counter rate\n"
      "  --image PATH   the firmware image to run on the emulated CPU, with the linker\n"
      "                 map of the same build beside it (PATH without .efi, then .map)\n"
      "                 (default: %s)\n"
      "  --host         run the driver's sources built for this machine instead of an image\n"
      "  --pcd NAME=VALUE\n"
      "                 patch a platform value into the image the run loads, as a\n"
      "                 firmware build patches it for its board (NAME as the module\n"
      "                 description names it, e.g. PcdEcamBase or\n"
      "                 gHidProbeTokenSpaceGuid.PcdFsSclHighCount); the board is built\n"
      "                 at the patched values\n"
      "  --i2c-clock HZ the input clock of the board's I2C controllers, which the SCL\n"
      "                 counts divide (default 100000000)\n"
      "  --debug        run the debug flavour's image (%s) and print\n"
      "                 its own report beside what the simulator saw\n"
      "  --trace        print every access (address, width, value, time) by phase\n"
      "  --list         list the platform presets and the faults\n"
      "  --devices      list the targets on the board's I2C buses, each HID device with\n"
      "                 the descriptor it holds, and run nothing\n"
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
      "exit status: 0 the driver returned, every invariant held and the report is whole;\n"
      "             1 the run was stopped; 2 bad usage, or the image cannot be run;\n"
      "             3 the trace was cut; 4 the run broke an invariant\n",
      kDefaultImage, kDebugImage, sim::Trace::kDefaultLimit);
}

// Writes one controller's bus as a VCD file and says which it was.
bool WriteWaveform(const sim::Platform &platform, const std::string &board, const std::string &path,
                   std::optional<unsigned> chosen) {
  // The controller is the one asked for with --vcd-controller, else the first one the run enabled,
  // else sim::kHidDeviceController.
  const std::optional<unsigned> first = runner::FirstControllerEnabled(platform);
  const unsigned index = chosen.value_or(first.value_or(sim::kHidDeviceController));
  const sim::I2cController *controller = runner::SyncedController(platform, index);
  if (controller == nullptr) {
    std::fprintf(stderr, "hidprobe-sim: no waveform: the board has no I2C controller %u%s\n", index,
                 first || chosen ? "" : " and the run enabled none");
    return false;
  }
  const std::string vcd = runner::I2cVcd(
      controller->record(), "I2C controller " + std::to_string(index) + " on " + board);
  // Binary mode keeps the VCD's newlines as written. Checking the stream after close also catches
  // a failure while flushing.
  std::ofstream file(path, std::ios::binary);
  file << vcd;
  file.close();
  if (!file) {
    std::fprintf(stderr, "hidprobe-sim: cannot write %s\n", path.c_str());
    return false;
  }
  // A bus that never moved still gets a file, holding only its initial levels, and the line says
  // so.
  std::printf("waveform file  bus %u written to %s%s\n", index, path.c_str(),
              controller->record().Lines().empty() ? " (the bus stayed idle)" : "");
  return true;
}

// What the debug flavour wrote to the board's debug console or UART, a line
// each; nothing for the release image, which writes nothing.
void PrintDriverReport(const sim::Platform &platform) {
  // A port the board lacks gives empty text, which the loop below skips, just as it skips a port
  // the driver wrote nothing to.
  const struct {
    std::string text;
    const char *where;
  } ports[] = {
      {sim::DebugConsoleOf(platform) ? sim::DebugConsoleOf(platform)->Text() : "",
       "the debug console (port 0x402)"},
      {sim::UartOf(platform) ? sim::UartOf(platform)->Text() : "", "the UART at 0x3F8"},
  };
  for (const auto &port : ports) {
    if (port.text.empty()) continue;
    std::printf("the driver's own report, on %s:\n", port.where);
    std::size_t at = 0;
    // Splits on newlines and drops a trailing carriage return from each line. Text after the last
    // newline still prints as a line, and text ending in a newline gives no empty line after it.
    while (at < port.text.size()) {
      std::size_t end = port.text.find('\n', at);
      if (end == std::string::npos) end = port.text.size();
      std::string line = port.text.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::printf("  %s\n", line.c_str());
      at = end + 1;
    }
  }
}

// The invariants' verdict in the summary's columns, and how many were broken.
// A cut trace leaves those that read it unchecked, which is the cut's to
// report (exit status 3), not a broken invariant.
std::vector<std::string> DescribeInvariants(const std::vector<runner::Violation> &violations,
                                            std::size_t *broken) {
  // A TraceComplete violation only marks the trace as cut; every other one becomes an indented
  // line naming the invariant and its detail.
  bool cut = false;
  std::vector<std::string> details;
  for (const runner::Violation &violation : violations) {
    if (violation.invariant == runner::Invariant::TraceComplete) {
      cut = true;
    } else {
      details.push_back("               " + std::string(runner::InvariantName(violation.invariant)) + ": " +
                        violation.detail);
    }
  }
  *broken = details.size();
  // Two broken on a cut trace reads "2 broken; those that read the trace were not checked: it was
  // cut"; nothing broken and no cut reads "all held".
  std::string verdict = details.empty() ? (cut ? "none broken" : "all held") : std::to_string(*broken) + " broken";
  if (cut) verdict += "; those that read the trace were not checked: it was cut";
  // The verdict line goes first and the details after it, while *broken counts only the details.
  details.insert(details.begin(), "invariants     " + verdict);
  return details;
}

// What the run is on: a preset, or the default board with a fault of the
// matrix.
struct Board {
  std::string kind;  // "platform" or "fault"
  std::string name;
  std::string description;
  // Builds the board onto a platform that already has its platform values and clock set.
  std::function<void(sim::Platform &)> build;
};

// An empty fault name means a preset is looked up; otherwise only the fault matrix is searched, by
// exact name.
std::optional<Board> FindBoard(const std::string &preset, const std::string &fault) {
  if (fault.empty()) {
    const sim::Preset *found = sim::FindPreset(preset);
    if (found == nullptr) return std::nullopt;
    return Board{"platform", found->name, found->description, found->build};
  }
  for (const sim::NamedFault &named : sim::FaultMatrix()) {
    if (named.name != fault) continue;
    // The fault's apply is copied into the lambda, which builds the default board first and then
    // applies the fault on top of it.
    const auto apply = named.apply;
    return Board{"fault", named.name, std::string("the default board, and ") + named.description,
                 [apply](sim::Platform &platform) {
                   sim::BuildDefaultBoard(platform);
                   apply(platform);
                 }};
  }
  return std::nullopt;
}

// Every preset and every fault of the matrix, a line each.
void List() {
  // The widest name among presets and faults sets one column width, so both lists line up.
  std::size_t longest = 0;
  for (const sim::Preset &preset : sim::Presets()) longest = std::max(longest, std::strlen(preset.name));
  for (const sim::NamedFault &fault : sim::FaultMatrix()) longest = std::max(longest, std::strlen(fault.name));
  const int width = static_cast<int>(longest);
  std::printf("presets (--preset NAME):\n");
  for (const sim::Preset &preset : sim::Presets()) {
    std::printf("  %-*s  %s\n", width, preset.name, preset.description);
  }
  std::printf("faults of the fault matrix, each on the default board (--fault NAME):\n");
  for (const sim::NamedFault &fault : sim::FaultMatrix()) {
    std::printf("  %-*s  %s\n", width, fault.name, fault.description);
  }
}

// A whole number in decimal or 0x hex.
std::optional<std::size_t> Number(const char *text) {
  char *end = nullptr;
  // errno is cleared first, so an ERANGE seen below comes from this call.
  errno = 0;
  // Base 0 lets strtoull take the base from the text, so "0x10" reads as 16.
  const unsigned long long value = std::strtoull(text, &end, 0);
  // Rejects empty text, a leading minus (which strtoull would otherwise wrap to a huge value),
  // trailing characters and out-of-range values.
  if (*text == '\0' || *text == '-' || *end != '\0' || errno == ERANGE) return std::nullopt;
  return static_cast<std::size_t>(value);
}

// A platform value given as --pcd NAME=VALUE, added to `patch`; false, having
// said why, when it is none or does not fit the value's type.
bool AddPcd(const std::string &given, sim::PlatformValuesPatch &patch) {
  // With no '=' the whole text is the name, and the usage error below is reported.
  const std::size_t equals = given.find('=');
  std::string name = given.substr(0, equals);
  const std::string tokenSpace = "gHidProbeTokenSpaceGuid.";
  // The token-space prefix is optional. What remains must start with "Pcd", which is dropped
  // before the lookup.
  if (name.rfind(tokenSpace, 0) == 0) name = name.substr(tokenSpace.size());
  const sim::PlatformValueName *found =
      name.rfind("Pcd", 0) == 0 ? sim::FindPlatformValue(std::string_view(name).substr(3)) : nullptr;
  if (equals == std::string::npos || found == nullptr) {
    std::string names;
    // The error lists every known platform value, each with its Pcd prefix.
    for (const sim::PlatformValueName &value : sim::PlatformValueNames()) names += std::string(" Pcd") + value.name;
    std::fprintf(stderr, "hidprobe-sim: --pcd \"%s\" is not NAME=VALUE with a platform value's PCD name:%s\n",
                 given.c_str(), names.c_str());
    return false;
  }
  const auto value = Number(given.c_str() + equals + 1);
  // The largest value the type holds: 2 bytes give 0xFFFF, and 8 or more give all ones without
  // shifting by 64.
  const std::uint64_t most = found->bytes >= 8 ? ~0ULL : (1ULL << (8 * found->bytes)) - 1;
  if (!value || *value > most) {
    std::fprintf(stderr, "hidprobe-sim: --pcd %s: \"%s\" is not a number that fits its %u bytes\n",
                 name.c_str(), given.c_str() + equals + 1, found->bytes);
    return false;
  }
  // emplace leaves an existing entry in place, so a second --pcd for the same value is refused
  // rather than overriding the first.
  if (!patch.emplace(found->name, *value).second) {
    std::fprintf(stderr, "hidprobe-sim: --pcd %s is given twice\n", name.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Exit statuses follow the usage text. Option errors exit 2 before any board is built, and the
// run's own outcome is decided only after the whole report has printed.
int main(int argc, char **argv) {
  std::optional<std::string> presetName;
  std::string faultName;
  std::optional<std::string> imagePath;
  std::string vcdPath;
  std::optional<unsigned> vcdController;
  std::size_t traceLimit = sim::Trace::kDefaultLimit;
  sim::PlatformValuesPatch patch;
  std::optional<std::uint64_t> i2cClockHz;
  bool host = false, trace = false, allowCutTrace = false, debug = false, devices = false;
  // Options are read in order, so a later --preset, --fault, --image or --vcd replaces an earlier
  // one.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool takesValue = option == "--preset" || option == "--fault" || option == "--image" ||
                            option == "--vcd" || option == "--vcd-controller" || option == "--trace-limit" ||
                            option == "--pcd" || option == "--i2c-clock";
    // An option that takes a value cannot come last, so each argv[++i] below reads a real
    // argument.
    if (takesValue && i + 1 == argc) {
      std::fprintf(stderr, "hidprobe-sim: %s needs a value (see --help)\n", option.c_str());
      return 2;
    }
    if (option == "--preset") {
      presetName = argv[++i];
    } else if (option == "--fault") {
      faultName = argv[++i];
    } else if (option == "--image") {
      imagePath = argv[++i];
    } else if (option == "--vcd") {
      vcdPath = argv[++i];
    } else if (option == "--vcd-controller") {
      const auto index = Number(argv[++i]);
      // Indices 0 to 7, the controllers that the waveform code walks.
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
    } else if (option == "--pcd") {
      if (!AddPcd(argv[++i], patch)) return 2;
    } else if (option == "--i2c-clock") {
      const auto hz = Number(argv[++i]);
      if (!hz || *hz == 0) {
        std::fprintf(stderr, "hidprobe-sim: --i2c-clock takes the controllers' input clock in Hz, above 0\n");
        return 2;
      }
      i2cClockHz = *hz;
    } else if (option == "--allow-cut-trace") {
      allowCutTrace = true;
    } else if (option == "--host") {
      host = true;
    } else if (option == "--debug") {
      debug = true;
    } else if (option == "--trace") {
      trace = true;
    } else if (option == "--devices") {
      devices = true;
    } else if (option == "--list") {
      // --list and --help print and exit at once, whatever other options were given.
      List();
      return 0;
    } else if (option == "--help" || option == "-h") {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "hidprobe-sim: unknown option \"%s\" (see --help)\n", option.c_str());
      return 2;
    }
  }
  // Options that cannot go together are checked after parsing, so their order on the command line
  // does not matter.
  if (host && imagePath) {
    std::fprintf(
        stderr,
        "hidprobe-sim: --host runs the driver's sources built for this machine, not an image: "
        "give --image or --host, not both\n");
    return 2;
  }
  if (debug && (host || imagePath)) {
    std::fprintf(stderr,
                 "hidprobe-sim: --debug runs the debug flavour's image, %s: give --debug alone, "
                 "or --image with a debug image\n",
                 kDebugImage);
    return 2;
  }

  if (presetName && !faultName.empty()) {
    std::fprintf(stderr,
                 "hidprobe-sim: a fault runs on the default board: give --preset or --fault, not both\n");
    return 2;
  }
  // With neither --preset nor --fault, the "default" preset is looked up.
  const std::optional<Board> board = FindBoard(presetName.value_or("default"), faultName);
  if (!board) {
    std::fprintf(stderr, "hidprobe-sim: no %s \"%s\" (see --list)\n", faultName.empty() ? "preset" : "fault",
                 faultName.empty() ? presetName->c_str() : faultName.c_str());
    return 2;
  }
  // --devices builds the board on a platform with default values, loads no image, and exits 0
  // without a run.
  if (devices) {
    // The board as built, before any driver runs: what a test expects of the
    // models whatever table the build's image carries.
    sim::Platform platform;
    board->build(platform);
    std::printf("the I2C targets of %s \"%s\": %s\n", board->kind.c_str(), board->name.c_str(),
                board->description.c_str());
    const std::vector<std::string> targets = sim::DescribeI2cTargets(platform);
    if (targets.empty()) std::printf("no target on any I2C bus\n");
    for (const std::string &line : targets) std::printf("%s\n", line.c_str());
    return 0;
  }
  // --image wins, then the debug or the default image; the host target below does not use this
  // path.
  const std::string image = imagePath.value_or(debug ? kDebugImage : kDefaultImage);
  std::unique_ptr<runner::Target> target;
  try {
    // The host build always takes its layout and its platform-value check from the default image.
    // An image that cannot be loaded or checked is reported with exit 2.
    target = host ? runner::MakeHostTarget(kDefaultImage) : runner::MakeImageTarget(image);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "hidprobe-sim: %s\n", error.what());
    return 2;
  }
  // The board is where the image's platform values say, those patched
  // included, as a firmware build patches an image for its board.
  sim::Platform platform(sim::Patched(target->BuiltValues(), patch));
  // The patch is also kept on the platform, where the run's platform values take it from.
  platform.platformValuesPatch = patch;
  // Set before board->build, so whatever the build reads from the platform already holds the
  // clock.
  if (i2cClockHz) platform.i2cClockHz = *i2cClockHz;
  board->build(platform);
  // The limit is set before the run that fills the trace.
  platform.trace().SetLimit(traceLimit);
  // The platform is observed before the run, so the invariants can compare the state afterwards
  // against it.
  const runner::PlatformAtStart atStart = runner::ObserveAtStart(platform);
  const runner::RunResult result = target->Run(platform);
  const std::vector<runner::Violation> violations = runner::CheckInvariants(atStart, platform, result);

  if (host) {
    std::printf("%s built for this machine", HIDPROBE_VARIANT);
  } else {
    std::printf("%s on the emulated CPU", image.c_str());
  }
  std::printf(", %s \"%s\": %s\n", board->kind.c_str(), board->name.c_str(), board->description.c_str());
  const auto print = [](const std::string &line) { std::printf("  %s\n", line.c_str()); };
  // --trace replaces the narration with every access. Either way, the driver's own report, the
  // summary and the invariants follow.
  if (trace) {
    runner::TraceLines(platform, result, print);
  } else {
    for (const std::string &line : runner::Narrate(platform, result)) print(line);
  }
  PrintDriverReport(platform);
  for (const std::string &line : runner::Summarise(platform, result)) {
    std::printf("%s\n", line.c_str());
  }
  // Patched values print in PlatformValueNames order, not the order given, with twice the byte
  // width in hex digits: a 4-byte value of 0x1000 prints as 0x00001000.
  for (const sim::PlatformValueName &value : sim::PlatformValueNames()) {
    const auto patched = patch.find(value.name);
    if (patched == patch.end()) continue;
    std::printf("patched        Pcd%s 0x%0*llX in the image, and the board built for it\n", value.name,
                static_cast<int>(2 * value.bytes), static_cast<unsigned long long>(patched->second));
  }
  if (i2cClockHz) {
    std::printf("I2C clock      %llu Hz on every controller of the board\n",
                static_cast<unsigned long long>(*i2cClockHz));
  }
  std::size_t broken = 0;
  for (const std::string &line : DescribeInvariants(violations, &broken)) std::printf("%s\n", line.c_str());
  // The waveform is written only after the whole report has printed, and failing to write it exits
  // 2 ahead of every other status.
  if (!vcdPath.empty() && !WriteWaveform(platform, board->kind + " \"" + board->name + "\"", vcdPath, vcdController))
    return 2;
  // Exit statuses take precedence in this order: a stopped run gives 1, then a broken invariant 4,
  // then a cut trace 3.
  if (!result.returned) return 1;
  if (broken > 0) {
    // stdout is flushed so the report comes out before the message on stderr when both reach one
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "hidprobe-sim: the run broke %zu invariant%s (see \"invariants\" above)\n", broken,
                 broken == 1 ? "" : "s");
    return 4;
  }
  if (platform.trace().Dropped() > 0 && !allowCutTrace) {
    std::fflush(stdout);
    // The suggested limit is the kept count plus the dropped count, the number of accesses the run
    // made.
    std::fprintf(stderr,
                 "hidprobe-sim: the trace was cut after %zu accesses, so the report is incomplete: "
                 "--trace-limit %zu keeps them all, or --allow-cut-trace accepts the cut\n",
                 platform.trace().Entries().size(),
                 platform.trace().Entries().size() + platform.trace().Dropped());
    return 3;
  }
  return 0;
}
