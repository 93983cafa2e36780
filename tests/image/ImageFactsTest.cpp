// The built firmware images: what firmware checks when it loads a driver, and
// code that runs where firmware runs drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "runner/LinkerMap.h"
#include "runner/PeImage.h"

using namespace runner;

namespace {

const char *const kReleaseVariants[] = {"HidProbeDxe", "HidProbeDxe-reference", "HidProbeDxe-empty",
                                        "HidProbeDxe-multi"};
// Firmware takes the debug flavour as it takes the release.
const char *const kVariants[] = {"HidProbeDxe",           "HidProbeDxe-reference",
                                 "HidProbeDxe-empty",     "HidProbeDxe-multi",
                                 "HidProbeDxe-debug",     "HidProbeDxe-debug-reference",
                                 "HidProbeDxe-debug-uart"};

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

std::string VariantName(const ::testing::TestParamInfo<const char *> &info) {
  std::string name = info.param;
  for (char &c : name)
    if (c == '-') c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Images, ImageFactsTest, ::testing::ValuesIn(kVariants), VariantName);

// The printable runs of at least `length` characters in `bytes` (of the
// section `only`, when given): the strings a reader of the file finds.
std::set<std::string> Strings(const std::vector<std::uint8_t> &bytes, std::size_t length,
                              const std::string &only = "") {
  std::size_t begin = 0, end = bytes.size();
  if (!only.empty()) {
    std::string error;
    const auto image = ParsePe(bytes, &error);
    const auto section = std::find_if(image->sections.begin(), image->sections.end(),
                                      [&](const PeSection &s) { return s.name == only; });
    if (section == image->sections.end()) return {};
    begin = section->rawOffset;
    end = std::min<std::size_t>(bytes.size(),
                                begin + std::min(section->rawSize, section->virtualSize));
  }
  std::set<std::string> found;
  std::string run;
  for (std::size_t at = begin; at < end; ++at) {
    const std::uint8_t byte = bytes[at];
    if (byte >= ' ' && byte <= '~') {
      run += static_cast<char>(byte);
      continue;
    }
    if (run.size() >= length) found.insert(run);
    run.clear();
  }
  if (run.size() >= length) found.insert(run);
  return found;
}

// The release images are built from the same sources as the debug flavour
// without its switch: they hold no port output and no 8-bit port input, no
// symbol of its report, and none of its report's texts. The debug flavour's
// images are read alongside, so that the test cannot pass by finding nothing
// in either.
class ReleaseWithoutReportTest : public ::testing::TestWithParam<const char *> {};

TEST_P(ReleaseWithoutReportTest, HoldsNothingOfTheDebugFlavour) {
  const std::regex portAccess(R"(\t(out|in)b\b)");
  const std::regex reportSymbol(R"(\?Report\w*@@|\bReportState\b)");
  const std::string debugCode = Disassemble(ImagePath("HidProbeDxe-debug-uart"));
  ASSERT_TRUE(std::regex_search(debugCode, std::regex(R"(\toutb\b)")))
      << "the debug flavour writes its port";
  ASSERT_TRUE(std::regex_search(debugCode, std::regex(R"(\tinb\b)")))
      << "the debug flavour reads its UART";
  ASSERT_TRUE(std::regex_search(
      ReadText(std::string(HIDPROBE_IMAGE_DIR) + "/HidProbeDxe-debug.map"), reportSymbol));
  const std::set<std::string> reportTexts =
      Strings(ReadFileBytes(ImagePath("HidProbeDxe-debug")), 8, ".rdata");
  ASSERT_GT(reportTexts.size(), 40u) << "the debug flavour's report texts";

  std::smatch match;
  const std::string code = Disassemble(ImagePath(GetParam()));
  EXPECT_FALSE(std::regex_search(code, match, portAccess)) << match.str();
  const std::string map = ReadText(std::string(HIDPROBE_IMAGE_DIR) + "/" + GetParam() + ".map");
  EXPECT_FALSE(std::regex_search(map, match, reportSymbol)) << match.str();
  const std::set<std::string> texts = Strings(ReadFileBytes(ImagePath(GetParam())), 8);
  for (const std::string &text : texts) {
    EXPECT_EQ(reportTexts.count(text), 0u) << "a text of the report: " << text;
  }
  const std::vector<std::uint8_t> file = ReadFileBytes(ImagePath(GetParam()));
  const std::string name = "HidProbeDxe: ";
  EXPECT_EQ(std::search(file.begin(), file.end(), name.begin(), name.end()), file.end());
}

INSTANTIATE_TEST_SUITE_P(Images, ReleaseWithoutReportTest, ::testing::ValuesIn(kReleaseVariants),
                         VariantName);

}  // namespace
