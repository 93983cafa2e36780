// SPDX-License-Identifier: BSD-2-Clause-Patent
// A driver that leaves each controller it probed out of reset, as the walk
// built with ResetControlHeld = 7 does, makes only accesses the hardware
// takes: the board's comparison, which runs the same image on the board and
// in the image runner, finds both sides the same. The invariants must fail
// it, in hidprobe-board-compare against a log in which the board did exactly
// what the image runner did, and in hidprobe-sim; the shipped image, against
// the same log, passes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/AccessLog.h"
#include "board/BoardCase.h"
#include "runner/ImageTarget.h"
#include "runner/LinkerMap.h"
#include "runner/PeImage.h"
#include "support/Scenario.h"

namespace {

constexpr board::FunctionPlace kController1{0x15, 1};

struct Image {
  std::vector<std::uint8_t> file;
  std::string map;
};

Image Shipped() {
  Image image;
  image.file = runner::ReadFileBytes(testsupport::kShippedImagePath);
  const std::string path = testsupport::kShippedImagePath;
  std::ifstream in(path.substr(0, path.rfind('.')) + ".map");
  std::stringstream map;
  map << in.rdbuf();
  image.map = map.str();
  return image;
}

std::uint32_t Get32(const std::vector<std::uint8_t> &file, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, file.data() + at, sizeof value);
  return value;
}

// The walk's store that puts the controller back into reset, `movl $0,
// 0x204(%reg)` at one of the MmioWrite32 sites the linker map marks (an
// optional REX prefix, C7 /0 with a 32-bit displacement, a SIB byte for
// r12 or rsp), made to store 7, which releases it.
void LeaveOutOfReset(Image &image) {
  std::string error;
  const auto headers = runner::ParsePe(image.file, &error);
  ASSERT_TRUE(headers) << error;
  int patched = 0;
  for (const runner::MapSymbol &symbol : runner::MapSymbols(image.map)) {
    if (symbol.name.rfind("MmioWrite32_site_", 0) != 0) continue;
    const auto offset = runner::FileOffsetOfRva(*headers, symbol.rva);
    ASSERT_TRUE(offset) << symbol.name;
    std::size_t at = *offset + ((image.file.at(*offset) & 0xF0) == 0x40 ? 1 : 0);
    const std::uint8_t modrm = image.file.at(at + 1);
    if (image.file[at] != 0xC7 || (modrm & 0xF8) != 0x80) continue;
    at += 2 + ((modrm & 7) == 4 ? 1 : 0);
    if (Get32(image.file, at) != 0x204 || Get32(image.file, at + 4) != 0) continue;
    image.file.at(at + 4) = 7;
    ++patched;
  }
  EXPECT_EQ(patched, 1) << "the store of 0 to the reset control is not at one marked site";
}

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "hidprobe-faulty-image-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a scratch folder");
    path_ = name;
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string &name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The image and its map, side by side as the tools take them.
std::string Write(const Image &image, const ScratchFolder &folder, const std::string &name) {
  std::ofstream(folder / (name + ".map")) << image.map;
  std::ofstream out(folder / (name + ".efi"), std::ios::binary);
  out.write(reinterpret_cast<const char *>(image.file.data()), static_cast<std::streamsize>(image.file.size()));
  return folder / (name + ".efi");
}

// The server's log of a board on which the driver did exactly what it does in
// the image runner on the default case: its accesses to controller 1's
// function, after the device reset.
std::string WriteFaithfulLog(const Image &image, const ScratchFolder &folder, const std::string &name) {
  const auto target = runner::MakeImageTarget(image.file, image.map, name);
  board::BoardCase boardCase;
  boardCase.values = target->BuiltValues();
  const auto platform = board::BuildCase(boardCase);
  target->Run(*platform);
  const std::string path = folder / (name + ".log");
  std::FILE *file = std::fopen(path.c_str(), "w");
  board::AccessLog log(file);
  log.Event(0, board::PlaceName(kController1) + " device reset: the case's function anew");
  for (const sim::Access &access : platform->trace().Entries()) {
    if (board::ReachesServedFunction(access, {kController1}, boardCase.values)) log.Access(access);
  }
  std::fclose(file);
  return path;
}

struct Ran {
  int status;
  std::string output;  // standard output and error
};

Ran RunCommand(const std::string &command) {
  Ran ran{-1, {}};
  std::FILE *pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) ran.output.append(buffer, n);
  const int status = pclose(pipe);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

std::string Quoted(const std::string &text) { return "'" + text + "'"; }

TEST(FaultyImageTest, TheBoardComparisonFailsItThoughBothSidesAreTheSame) {
  const ScratchFolder folder;
  Image faulty = Shipped();
  ASSERT_FALSE(faulty.file.empty());
  LeaveOutOfReset(faulty);
  const struct {
    const char *name;
    Image image;
    int status;
    std::vector<std::string> texts;
  } cases[] = {
      {"shipped", Shipped(), 0, {"invariants     all held on the image runner's side\n", "result         the same\n"}},
      {"faulty",
       faulty,
       1,
       {"invariants     2 broken on the image runner's side:\n",
        "  ResetControl: entry 1 left the reset control of controller 1 at 0x7\n",
        "  ResetControl: controller 1's reset control went from 0x0 to 0x7\n",
        "result         the same accesses, from an image that broke invariants (above)\n"}},
  };
  for (const auto &c : cases) {
    const std::string image = Write(c.image, folder, c.name);
    const std::string log = WriteFaithfulLog(c.image, folder, c.name);
    const Ran ran = RunCommand(Quoted(HIDPROBE_BOARD_COMPARE) + " --log " + Quoted(log) + " --image " + Quoted(image));
    EXPECT_EQ(ran.status, c.status) << c.name << "\n" << ran.output;
    for (const std::string &text : c.texts) {
      EXPECT_NE(ran.output.find(text), std::string::npos) << c.name << ": no " << text << ran.output;
    }
  }
}

TEST(FaultyImageTest, HidprobeSimReportsTheBrokenInvariantsAndExitsWithFour) {
  const ScratchFolder folder;
  Image faulty = Shipped();
  ASSERT_FALSE(faulty.file.empty());
  LeaveOutOfReset(faulty);
  const Ran ran = RunCommand(Quoted(HIDPROBE_SIM) + " --image " + Quoted(Write(faulty, folder, "faulty")));
  EXPECT_EQ(ran.status, 4) << ran.output;
  for (const char *text : {"status         EFI_SUCCESS\n", "invariants     2 broken\n",
                           "               ResetControl: entry 1 left the reset control of controller 1 at 0x7\n",
                           "hidprobe-sim: the run broke 2 invariants (see \"invariants\" above)\n"}) {
    EXPECT_NE(ran.output.find(text), std::string::npos) << "no " << text << ran.output;
  }
}

}  // namespace
