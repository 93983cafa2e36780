// SPDX-License-Identifier: BSD-2-Clause-Patent
// The built firmware images: what firmware checks when it loads a driver, and
// code that runs where firmware runs drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "probe/ProbeTable.h"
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

std::string MapOf(const std::string &variant) {
  return ReadText(std::string(HIDPROBE_IMAGE_DIR) + "/" + variant + ".map");
}

// The instructions from RVA `begin` up to `end`, one a line ("<address>:
// <mnemonic> <operands>"), decoded from `begin` on.
std::string Disassemble(const std::string &path, const PeImage &image, std::uint32_t begin,
                        std::uint32_t end) {
  const auto hex = [](std::uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
  };
  const std::string command =
      std::string(HIDPROBE_LLVM_OBJDUMP) +
      " -d --no-show-raw-insn --start-address=" + hex(image.imageBase + begin) +
      " --stop-address=" + hex(image.imageBase + end) + " " + path;
  std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), &pclose);
  std::string text;
  char buffer[4096];
  static const std::regex instruction(R"(^\s*[0-9a-f]+:\s)");
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) {
    if (std::regex_search(buffer, instruction)) text += buffer;
  }
  return text;
}

// A device access site of the seam, as its label in the linker map names it
// (platform/x64/HardwareAccess.cpp): MmioRead32_site_12 is a 32-bit read.
struct AccessSite {
  std::string label;
  bool write;
  unsigned width;  // bytes
  std::uint32_t rva;
};

std::vector<AccessSite> AccessSites(const std::string &map) {
  static const std::regex label(R"(^Mmio(Read|Write)(8|16|32)_site_\d+$)");
  std::vector<AccessSite> sites;
  for (const MapSymbol &symbol : MapSymbols(map)) {
    std::smatch match;
    if (!std::regex_match(symbol.name, match, label)) continue;
    sites.push_back({symbol.name, match[1] == "Write",
                     static_cast<unsigned>(std::stoul(match[2])) / 8, symbol.rva});
  }
  return sites;
}

// Why the instruction (as llvm-objdump writes it, AT&T order: source first)
// is not one plain MOV of `width` bytes between a register or an immediate and
// device memory, in the direction of `site`; empty when it is.
std::string NotAPlainMove(const std::string &instruction, const AccessSite &site) {
  static const std::regex form(R"(^\s*[0-9a-f]+:\s+([a-z]+)\s+([^#]*?)\s*(#.*)?$)");
  std::smatch match;
  if (!std::regex_match(instruction, match, form)) return "not an instruction";
  const std::string mnemonic = match[1], operandText = match[2];
  // Operands are separated by commas outside an address's parentheses.
  std::vector<std::string> operands(1);
  int depth = 0;
  for (const char c : operandText) {
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (c == ',' && depth == 0) {
      operands.emplace_back();
    } else if (c != ' ') {
      operands.back() += c;
    }
  }
  if (operands.size() != 2) return "not a two-operand instruction";
  const std::string &source = operands[0], &destination = operands[1];
  static const std::vector<std::string> moves[] = {{}, {"movb"}, {"movw"}, {}, {"movl"}};
  static const std::vector<std::string> narrowReads[] = {
      {}, {"movzbl", "movzbw", "movzbq"}, {"movzwl", "movzwq"}, {}, {}};
  const auto among = [&](const std::vector<std::string> &names) {
    return std::find(names.begin(), names.end(), mnemonic) != names.end();
  };
  if (!among(moves[site.width]) && (site.write || !among(narrowReads[site.width]))) {
    return "not a MOV" + std::string(site.write ? "" : " or MOVZX") + " of " +
           std::to_string(site.width) + " bytes";
  }
  const std::string &memory = site.write ? destination : source;
  const std::string &other = site.write ? source : destination;
  if (memory.find('(') == std::string::npos || other.find('(') != std::string::npos) {
    return site.write ? "does not store to memory from a register or immediate"
                      : "does not load from memory into a register";
  }
  if (memory.find("%rip") != std::string::npos || memory.find("%rsp") != std::string::npos) {
    return "addresses the image or the stack, not a device";
  }
  return "";
}

// All of the image's code as the linker map delimits it, disassembled.
std::string DisassembleCode(const std::string &variant) {
  std::string error;
  const auto image = ParsePe(ReadFileBytes(ImagePath(variant)), &error);
  if (!image) return "";
  std::string text;
  for (const RvaRange &range : CodeRanges(MapOf(variant), *image)) {
    text += Disassemble(ImagePath(variant), *image, range.begin, range.end);
  }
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

// A UEFI loader first tries to place an image at its preferred base when that
// lies at or above 1 MiB, and logs the failed allocation on every boot where
// the base is taken; the firmware framework links its own drivers at 0.
TEST_P(ImageFactsTest, NoLoaderTriesItsPreferredBase) { EXPECT_LT(image.imageBase, 0x100000u); }

// A firmware build patches the probe table's value into the file and refuses
// only a value that runs past the file's end; given a maximum size of its own,
// a value may be longer than the table. So the table ends what a loader places
// of the file: no module variable after it in its section (the linker map's
// symbols), the section ending with it, and no other section's bytes after it
// in the file. What such a value writes past it is padding, never loaded.
TEST_P(ImageFactsTest, TheProbeTableEndsWhatTheFileGivesTheLoadedImage) {
  const std::string map = MapOf(GetParam());
  const auto table = SymbolRva(map, "ProbeTable");
  const auto slotsRva = SymbolRva(map, "ProbeTableSlots");
  ASSERT_TRUE(table && slotsRva) << "the linker map names ProbeTable and ProbeTableSlots";
  const auto slotsAt = FileOffsetOfRva(image, *slotsRva);
  const auto tableAt = FileOffsetOfRva(image, *table);
  ASSERT_TRUE(slotsAt && tableAt);
  const std::uint32_t tableEnd = *table + file.at(*slotsAt) * sizeof(ProbeEntry);
  const PeSection *section = image.SectionAt(*table);
  ASSERT_NE(section, nullptr);
  // Only the byte that marks the image's end follows the table: the driver
  // takes its address, never its value.
  const auto end = SymbolRva(map, "LoadedImageDataEnd");
  ASSERT_TRUE(end) << "the linker map names LoadedImageDataEnd";
  EXPECT_EQ(*end, tableEnd) << "the end marker does not follow the table";
  // The linker pads the section to the alignment of its parts: no more.
  EXPECT_LT(section->virtualAddress + section->virtualSize - (tableEnd + 1), 8u)
      << section->name << " holds more after the table and the end marker";
  for (const MapSymbol &symbol : MapSymbols(map)) {
    if (image.SectionAt(symbol.rva) != section || symbol.rva == *table || symbol.rva == *end) continue;
    EXPECT_LT(symbol.rva, *table) << symbol.name << " lies past the table";
  }
  for (const PeSection &other : image.sections) {
    if (&other == section) continue;
    EXPECT_LE(other.rawOffset + other.rawSize, *tableAt) << other.name << " follows the table in the file";
  }
}

// Judged on the code alone, as the linker map delimits it: constants merged
// into the same section would read as instructions of any kind.
TEST_P(ImageFactsTest, UsesNoVectorRegistersAndCallsNoLibraryHelper) {
  const std::string map = MapOf(GetParam());
  const std::vector<RvaRange> code = CodeRanges(map, image);
  ASSERT_FALSE(code.empty()) << "the linker map names no code";
  std::size_t instructions = 0;
  for (const RvaRange &range : code) {
    const std::string text = Disassemble(ImagePath(GetParam()), image, range.begin, range.end);
    instructions += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    std::smatch match;
    EXPECT_FALSE(std::regex_search(text, match, std::regex(R"(%[xyz]mm\d|%mm\d)")))
        << "vector register in: " << match.str();
  }
  EXPECT_GT(instructions, 100u);
  for (const char *helper : {"memset", "memcpy", "memmove", "__chkstk", "__security_check_cookie"}) {
    EXPECT_FALSE(SymbolRva(map, helper)) << helper;
  }
}

// Hypervisors and confidential-computing guests emulate device memory by
// decoding plain moves only. Every access site the seam marks, executed or
// not, is one MOV (or, for a narrow read, MOVZX) of its width, in its
// direction, on an address in a register: no compare, test or
// read-modify-write with a memory operand, no string or vector instruction.
// (ImageRunTest checks that no device access comes from anywhere else.)
TEST_P(ImageFactsTest, EveryDeviceAccessSiteIsOnePlainMoveOfItsWidth) {
  const std::string map = MapOf(GetParam());
  // The instructions of the code by address, as one pass decodes them; a site
  // that pass did not meet at an instruction's start is decoded on its own.
  std::map<std::uint64_t, std::string> decoded;
  for (const RvaRange &range : CodeRanges(map, image)) {
    std::istringstream lines(Disassemble(ImagePath(GetParam()), image, range.begin, range.end));
    for (std::string line; std::getline(lines, line);) {
      decoded[std::stoull(line, nullptr, 16)] = line;
    }
  }
  const std::vector<AccessSite> sites = AccessSites(map);
  std::set<std::string> kinds;
  for (const AccessSite &site : sites) {
    kinds.insert(site.label.substr(0, site.label.find("_site_")));
    std::string first;
    if (const auto known = decoded.find(image.imageBase + site.rva); known != decoded.end()) {
      first = known->second;
    } else {
      const std::string text = Disassemble(ImagePath(GetParam()), image, site.rva, site.rva + 15);
      first = text.substr(0, text.find('\n'));
    }
    const std::string why = NotAPlainMove(first, site);
    EXPECT_TRUE(why.empty()) << site.label << " at RVA 0x" << std::hex << site.rva << ": " << first
                             << ": " << why;
  }
  // The driver reads and writes at every width the seam offers.
  EXPECT_EQ(kinds, (std::set<std::string>{"MmioRead8", "MmioRead16", "MmioRead32", "MmioWrite8",
                                          "MmioWrite16", "MmioWrite32"}))
      << sites.size() << " sites";
}

TEST(AccessSiteCheckTest, TellsPlainMovesFromOtherAccesses) {
  const AccessSite read32{"MmioRead32_site_0", false, 4, 0},
      read16{"MmioRead16_site_0", false, 2, 0}, write8{"MmioWrite8_site_0", true, 1, 0},
      write32{"MmioWrite32_site_0", true, 4, 0};
  const struct {
    const char *instruction;
    const AccessSite &site;
    bool plain;
  } cases[] = {
      {"140001193: \tmovl\t0x10(%rdx), %ecx", read32, true},
      {"140001193: \tmovw\t(%r11), %cx", read16, true},
      {"140001193: \tmovzwl\t0x2(%rax,%rcx), %r9d", read16, true},
      {"140001193: \tmovb\t%cl, 0x84(%r15)", write8, true},
      {"140001193: \tmovl\t$0xfe600000, 0x10(%rdx)   # imm = 0xFE600000", write32, true},
      {"140001193: \ttestl\t$0x40, (%rax)", read32, false},
      {"140001193: \torl\t$0x3, 0x84(%rdi)", write32, false},
      {"140001193: \tcmpw\t$-0x1, (%rdx)", read16, false},
      {"140001193: \tmovl\t(%rsi), %eax", read16, false},
      {"140001193: \tmovzbl\t(%rsi), %eax", read32, false},
      {"140001193: \tmovl\t%eax, (%rsi)", read32, false},
      {"140001193: \tmovl\t0x10(%rsp), %eax", read32, false},
      {"140001193: \tmovl\t0x10(%rip), %eax", read32, false},
      {"140001193: \tmovsl\t(%rsi), %es:(%rdi)", write32, false},
      {"140001193: \tmovd\t(%rsi), %xmm0", read32, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(NotAPlainMove(c.instruction, c.site).empty(), c.plain) << c.instruction;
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
  const std::string debugCode = DisassembleCode("HidProbeDxe-debug-uart");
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
  const std::string code = DisassembleCode(GetParam());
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
