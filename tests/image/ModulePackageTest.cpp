// What a platform's firmware build takes with the image: the dependency
// expression that holds the driver back until the settings protocol is
// installed, and the binary module description that names the files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "probe/Settings.h"
#include "runner/PeImage.h"

namespace {

const std::string kDirectory = HIDPROBE_IMAGE_DIR;

std::map<std::string, std::string> DefinesOf(const std::string &text) {
  std::map<std::string, std::string> defines;
  std::istringstream lines(text);
  std::string line, section;
  while (std::getline(lines, line)) {
    line = line.substr(0, line.find('#'));
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    if (line.front() == '[') {
      section = line;
      continue;
    }
    const auto equals = line.find('=');
    if (section != "[Defines]" || equals == std::string::npos) continue;
    const auto key = line.substr(0, line.find_last_not_of(" \t", equals - 1) + 1);
    defines[key] = line.substr(line.find_first_not_of(" \t", equals + 1));
  }
  return defines;
}

std::vector<std::string> BinariesOf(const std::string &text) {
  std::vector<std::string> binaries;
  std::istringstream lines(text);
  std::string line;
  bool inBinaries = false;
  while (std::getline(lines, line)) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    if (line.front() == '[') {
      inBinaries = line == "[Binaries.X64]";
      continue;
    }
    if (inBinaries) binaries.push_back(line);
  }
  return binaries;
}

std::string ReadText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DependencyExpressionTest, PushesTheSettingsProtocolAndEnds) {
  // PUSH, C77AE556-40A3-41C0-ACE6-71438C60F871 in its UEFI byte order, END.
  const std::vector<std::uint8_t> expected = {
      0x02,                                            //
      0x56, 0xE5, 0x7A, 0xC7, 0xA3, 0x40, 0xC0, 0x41,  //
      0xAC, 0xE6, 0x71, 0x43, 0x8C, 0x60, 0xF8, 0x71,  //
      0x08,
  };
  EXPECT_EQ(runner::ReadFileBytes(kDirectory + "/HidProbeDxe.depex"), expected);
}

TEST(DependencyExpressionTest, NamesTheProtocolTheDriverLooksUp) {
  const std::vector<std::uint8_t> depex = runner::ReadFileBytes(kDirectory + "/HidProbeDxe.depex");
  ASSERT_EQ(depex.size(), 1 + sizeof(EFI_GUID) + 1);
  EXPECT_EQ(std::memcmp(depex.data() + 1, &SettingsProtocolGuid, sizeof(EFI_GUID)), 0);
}

TEST(ModuleDescriptionTest, DescribesABootServiceDriverUnderTheConfiguredFileGuid) {
  const auto defines = DefinesOf(ReadText(kDirectory + "/HidProbeDxe.inf"));
  EXPECT_EQ(defines.count("INF_VERSION"), 1u);
  EXPECT_EQ(defines.count("VERSION_STRING"), 1u);
  EXPECT_EQ(defines.at("BASE_NAME"), "HidProbeDxe");
  EXPECT_EQ(defines.at("MODULE_TYPE"), "DXE_DRIVER");
  EXPECT_EQ(defines.at("FILE_GUID"), HIDPROBE_FILE_GUID);
}

// The firmware build looks each binary up beside the description: a name
// that drifts from the built file breaks the platform's build, not ours.
TEST(ModuleDescriptionTest, ListsTheImageAndTheDependencyExpressionBesideIt) {
  const auto binaries = BinariesOf(ReadText(kDirectory + "/HidProbeDxe.inf"));
  EXPECT_EQ(binaries, (std::vector<std::string>{"PE32|HidProbeDxe.efi|*", "DXE_DEPEX|HidProbeDxe.depex|*"}));
  for (const std::string &binary : binaries) {
    const auto begin = binary.find('|') + 1;
    const std::string file = binary.substr(begin, binary.find('|', begin) - begin);
    EXPECT_TRUE(std::filesystem::is_regular_file(kDirectory + "/" + file)) << file;
  }
}

}  // namespace
