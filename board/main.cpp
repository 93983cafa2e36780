// SPDX-License-Identifier: BSD-2-Clause-Patent
// hidprobe-board-server: serves I2C controller functions of a simulated case
// to QEMU through its PCI proxy (x-pci-proxy-dev), one socket a function, and
// logs every access it serves.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/Board.h"
#include "board/BoardCase.h"
#include "board/ServeOption.h"
#include "runner/ImageValues.h"
#include "sim/FaultMatrix.h"
#include "sim/Presets.h"

namespace {

// Writes the usage text to `out`: stdout for --help, which exits 0.
void Usage(FILE *out) {
  std::fprintf(
      out,
      "usage: hidprobe-board-server --serve DEV.FN=FD [--serve ...] [--preset NAME] [--fault NAME]\n"
      "                             [--present-ids VENDOR:DEVICE] [--image PATH] [--i2c-clock HZ] [--log FILE]\n"
      "                             [--check]\n"
      "       hidprobe-board-server --list [--serve DEV.FN ...]\n"
      "  --serve DEV.FN=FD  serve the I2C controller function at bus 0 DEV.FN (QEMU's notation,\n"
      "                     the device in hex: 15.1 is controller 1) on the inherited socket FD,\n"
      "                     the other end of which QEMU's -device x-pci-proxy-dev,fd=N,addr=DEV.FN holds\n"
      "  --preset NAME      the simulator's preset (default: \"default\")\n"
      "  --fault NAME       a fault of the simulator's fault matrix, applied on the preset's board\n"
      "  --present-ids VENDOR:DEVICE\n"
      "                     the served functions present these IDs (hex, such as 8086:a0e9) instead of\n"
      "                     the case's, for a driver that binds by ID; the probe then finds none\n"
      "  --image PATH       the driver image the board's firmware runs (its linker map beside it): the\n"
      "                     board is where its platform values say, as patched for the firmware, and the\n"
      "                     log gives configuration accesses at its ECAM addresses (default: the\n"
      "                     values the driver is built with by default)\n"
      "  --i2c-clock HZ     the I2C controllers' input clock, for an image whose bus counts are\n"
      "                     patched for it (default: the case's, 100 MHz)\n"
      "  --log FILE         where the log of every access goes (default: standard output)\n"
      "  --check            only say whether the board carries the case, and exit\n"
      "  --list             the presets and faults, and whether the board carries each\n"
      "                     with the functions named (default: 15.1)\n"
      "Each access is logged in the simulator's trace notation at the model's time, which is\n"
      "real time since the server started. The summary follows on standard output once QEMU\n"
      "has closed every socket.\n"
      "exit status: 0 QEMU closed every socket; 1 a protocol error or a signal ended it;\n"
      "             2 bad usage, or a case the board does not carry\n");
}

// For each preset on its own, and each fault on the "default" preset, prints whether the board
// carries it with `places` served. A refusal shows only the first reason. Always returns 0.
int List(const std::vector<board::FunctionPlace> &places) {
  const auto show = [&places](const char *kind, const char *name, const board::BoardCase &boardCase) {
    const std::vector<std::string> why = board::WhyNotCarried(boardCase, places);
    std::printf("%-6s %-30s %s\n", kind, name, why.empty() ? "carried" : ("refused: " + why.front()).c_str());
  };
  for (const sim::Preset &preset : sim::Presets()) show("preset", preset.name, {preset.name, ""});
  for (const sim::NamedFault &fault : sim::FaultMatrix()) show("fault", fault.name, {"default", fault.name});
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  board::BoardCase boardCase;
  std::vector<board::ServedSocket> sockets;
  std::vector<board::FunctionPlace> places;
  std::string logPath;
  bool check = false, list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Only the options listed here consume the next argument, so a value-taking option in last
    // place is refused before argv is read past its end. --check and --list take no value.
    const bool takesValue = option == "--serve" || option == "--preset" || option == "--fault" || option == "--log" ||
                            option == "--present-ids" || option == "--image" || option == "--i2c-clock";
    if (takesValue && i + 1 == argc) {
      std::fprintf(stderr, "hidprobe-board-server: %s needs a value (see --help)\n", option.c_str());
      return 2;
    }
    // AddServeOption returns an empty string when it accepts the value, after adding to places and
    // sockets, and returns the refusal message otherwise.
    if (option == "--serve") {
      const std::string refused = board::AddServeOption(argv[++i], places, sockets);
      if (!refused.empty()) {
        std::fprintf(stderr, "hidprobe-board-server: %s\n", refused.c_str());
        return 2;
      }
    } else if (option == "--preset") {
      boardCase.preset = argv[++i];
    } else if (option == "--fault") {
      boardCase.fault = argv[++i];
    } else if (option == "--present-ids") {
      const std::string value = argv[++i];
      boardCase.presentedIds = board::ParseIds(value);
      if (!boardCase.presentedIds) {
        std::fprintf(stderr, "hidprobe-board-server: --present-ids takes VENDOR:DEVICE in hex, such as 8086:a0e9, "
                     "not \"%s\"\n", value.c_str());
        return 2;
      }
    } else if (option == "--image") {
      try {
        // Errors reading the image's platform values end the program with exit 2.
        boardCase.values = runner::PlatformValuesInImage(argv[++i]);
      } catch (const std::exception &error) {
        std::fprintf(stderr, "hidprobe-board-server: --image: %s\n", error.what());
        return 2;
      }
    } else if (option == "--i2c-clock") {
      const std::string value = argv[++i];
      const auto hz = board::ParseClockHz(value);
      if (!hz) {
        std::fprintf(stderr, "hidprobe-board-server: --i2c-clock takes the controllers' clock in Hz, above 0, "
                     "not \"%s\"\n", value.c_str());
        return 2;
      }
      boardCase.i2cClockHz = *hz;
    } else if (option == "--log") {
      logPath = argv[++i];
    } else if (option == "--check") {
      check = true;
    } else if (option == "--list") {
      list = true;
    } else if (option == "--help" || option == "-h") {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "hidprobe-board-server: unknown option \"%s\" (see --help)\n", option.c_str());
      return 2;
    }
  }
  // --list takes precedence over every other option, and defaults to the function at 15.1.
  if (list) return List(places.empty() ? std::vector<board::FunctionPlace>{{0x15, 1}} : places);
  // Serving needs one socket for each place; with --check, places alone suffice.
  if (places.empty() || (!check && sockets.size() != places.size())) {
    std::fprintf(stderr, "hidprobe-board-server: give each function to serve as --serve DEV.FN=FD\n");
    return 2;
  }

  std::vector<std::string> why;
  try {
    // An invalid_argument thrown while building or comparing the case is treated as bad usage,
    // with exit 2.
    why = board::WhyNotCarried(boardCase, places);
  } catch (const std::invalid_argument &error) {
    std::fprintf(stderr, "hidprobe-board-server: %s\n", error.what());
    return 2;
  }
  if (!why.empty()) {
    std::fprintf(stderr, "hidprobe-board-server: the board does not carry preset \"%s\"%s%s%s:\n",
                 boardCase.preset.c_str(), boardCase.fault.empty() ? "" : " with fault \"",
                 boardCase.fault.c_str(), boardCase.fault.empty() ? "" : "\"");
    // All reasons are printed here, unlike in --list, which shows only the first.
    for (const std::string &reason : why) std::fprintf(stderr, "  %s\n", reason.c_str());
    return 2;
  }
  // --check exits before any log file is opened or any socket is served.
  if (check) return 0;

  std::FILE *log = stdout;
  // The log file is opened with "w", so an existing file is truncated.
  if (!logPath.empty() && (log = std::fopen(logPath.c_str(), "w")) == nullptr) {
    std::fprintf(stderr, "hidprobe-board-server: cannot write %s: %s\n", logPath.c_str(), std::strerror(errno));
    return 2;
  }
  board::AccessLog accessLog(log);
  board::Board server(boardCase, sockets, accessLog);
  // The return value of Run decides the exit status: true gives 0, false gives 1.
  const bool whole = server.Run();
  // The log is closed before the summary, so when it is a file it is complete before the summary
  // appears. When it is stdout, the summary follows the log on the same stream.
  if (log != stdout) std::fclose(log);
  for (const std::string &line : server.Summary()) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return whole ? 0 : 1;
}
