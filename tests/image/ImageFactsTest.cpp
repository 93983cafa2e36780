// The built firmware images: what firmware checks when it loads a driver, and
// code that runs where firmware runs drivers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "runner/LinkerMap.h"
#include "runner/PeImage.h"

using namespace runner;

namespace {

const char *const kVariants[] = {"HidProbeDxe", "HidProbeDxe-reference", "HidProbeDxe-empty",
                                  "HidProbeDxe-multi"};

std::string ImagePath(const std::string &variant) {
  return std::string(HIDPROBE_IMAGE_DIR) + "/" + variant + ".efi";
}

std::string ReadText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Disassemble(const std::string &path) {
  const std::string command = std::string(HIDPROBE_LLVM_OBJDUMP) + " -d --no-show-raw-insn " + path;
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), &pclose);
  std::string text;
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) text += buffer;
  return text;
}

class ImageFactsTest : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    file = ReadFileBytes(ImagePath(GetParam()));
    ASSERT_FALSE(file.empty()) << ImagePath(GetParam());
    std::string error;
    auto parsed = ParsePe(file, &error);
    ASSERT_TRUE(parsed) << error;
    image = *parsed;
  }

  std::vector<std::uint8_t> file;
  PeImage image;
};

TEST_P(ImageFactsTest, IsAPe32PlusBootServiceDriverForAmd64) {
  EXPECT_EQ(image.machine, kMachineAmd64);
  EXPECT_EQ(image.magic, kPe32PlusMagic);
  EXPECT_EQ(image.subsystem, kSubsystemEfiBootServiceDriver);
}

TEST_P(ImageFactsTest, EntersAtDriverEntryInCode) {
  const auto entry = SymbolRva(ReadText(std::string(HIDPROBE_IMAGE_DIR) + "/" + GetParam() + ".map"),
                               "DriverEntry");
  ASSERT_TRUE(entry) << "DriverEntry is not in the linker map";
  EXPECT_EQ(image.entryPointRva, *entry);
  const PeSection *section = image.SectionAt(image.entryPointRva);
  ASSERT_NE(section, nullptr);
  EXPECT_TRUE(section->characteristics & kSectionExecute) << section->name;
}

TEST_P(ImageFactsTest, ImportsAndExportsNothing) {
  EXPECT_EQ(image.Directory(kImportDirectory).size, 0u);
  EXPECT_EQ(image.Directory(kExportDirectory).size, 0u);
}

TEST_P(ImageFactsTest, LoadsAtAnyBaseWithNoExecutableWritableSection) {
  constexpr std::uint16_t kRelocsStripped = 0x0001;
  EXPECT_FALSE(image.fileCharacteristics & kRelocsStripped);
  EXPECT_TRUE(image.dllCharacteristics & kDllCharacteristicsDynamicBase);
  EXPECT_TRUE(image.dllCharacteristics & kDllCharacteristicsNxCompat);
  EXPECT_EQ(image.sectionAlignment, 4096u);
  ASSERT_FALSE(image.sections.empty());
  for (const PeSection &section : image.sections) {
    EXPECT_EQ(section.virtualAddress % 4096, 0u) << section.name;
    EXPECT_FALSE((section.characteristics & kSectionWrite) &&
                 (section.characteristics & kSectionExecute))
        << section.name << " is both writable and executable";
  }
}

TEST_P(ImageFactsTest, UsesNoVectorRegistersAndCallsNoLibraryHelper) {
  const std::string code = Disassemble(ImagePath(GetParam()));
  ASSERT_NE(code.find("Disassembly of section .text"), std::string::npos) << code;
  std::smatch match;
  EXPECT_FALSE(std::regex_search(code, match, std::regex(R"(%[xyz]mm\d|%mm\d)")))
      << "vector register in: " << match.str();
  const std::string map = ReadText(std::string(HIDPROBE_IMAGE_DIR) + "/" + GetParam() + ".map");
  for (const char *helper : {"memset", "memcpy", "memmove", "__chkstk", "__security_check_cookie"}) {
    EXPECT_FALSE(SymbolRva(map, helper)) << helper;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ImageFactsTest, ::testing::ValuesIn(kVariants),
                         [](const auto &info) {
                           std::string name = info.param;
                           for (char &c : name) if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
