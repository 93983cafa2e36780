// SPDX-License-Identifier: BSD-2-Clause-Patent
// What a platform's firmware build takes with the image: the dependency
// expression that holds the driver back until the settings protocol is
// installed, the binary module description that names the files, and the
// probe table and the platform values as patchable PCDs at their offsets in
// the image file; for the release and for its debug flavour, each a module of
// the one package.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "probe/ProbeTable.h"
#include "probe/Settings.h"
#include "runner/ImageTarget.h"
#include "runner/ImageValues.h"
#include "runner/PeImage.h"
#include "sim/I2cController.h"
#include "sim/PlatformValues.h"
#include "support/Scenario.h"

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

// The lines of one section, trimmed, without comments.
std::vector<std::string> SectionOf(const std::string &text, const std::string &name) {
  std::vector<std::string> entries;
  std::istringstream lines(text);
  std::string line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") + 1 - first);
    if (line.front() == '[') {
      inSection = line == name;
      continue;
    }
    if (inSection) entries.push_back(line);
  }
  return entries;
}

std::vector<std::string> BinariesOf(const std::string &text) {
  return SectionOf(text, "[Binaries.X64]");
}

std::vector<std::string> Fields(const std::string &line) {
  std::vector<std::string> fields;
  std::istringstream items(line);
  std::string field;
  while (std::getline(items, field, '|')) fields.push_back(field);
  return fields;
}

std::vector<std::uint8_t> ByteArray(const std::string &text) {
  std::vector<std::uint8_t> bytes;
  std::istringstream items(text.substr(1, text.size() - 2));
  std::string item;
  while (std::getline(items, item, ',')) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(item, nullptr, 0)));
  }
  return bytes;
}

const std::string kTokenSpace = "gHidProbeTokenSpaceGuid.";

struct PatchablePcd {
  std::string name;
  std::vector<std::uint8_t> value;
  std::size_t offset = 0;
};

// The entries of [PatchPcd.X64], each NAME|VALUE|OFFSET, in order: the value a
// byte array or a number.
std::vector<std::vector<std::string>> PatchPcdEntriesOf(const std::string &text) {
  std::vector<std::vector<std::string>> entries;
  for (const std::string &line : SectionOf(text, "[PatchPcd.X64]")) {
    entries.push_back(Fields(line));
    if (entries.back().size() != 3) throw std::runtime_error("not NAME|VALUE|OFFSET: " + line);
  }
  return entries;
}

// The probe table's entry, the first.
PatchablePcd PatchPcdOf(const std::string &text) {
  const auto entries = PatchPcdEntriesOf(text);
  if (entries.empty()) throw std::runtime_error("[PatchPcd.X64] is empty");
  return {entries[0][0], ByteArray(entries[0][1]), std::stoul(entries[0][2], nullptr, 0)};
}

// A platform value's entry: its value and its offset in the image file.
struct PatchableValue {
  std::string name;  // the image's, without the token space and "Pcd"
  std::uint64_t value = 0;
  std::size_t offset = 0;
};

std::vector<PatchableValue> PlatformValuePcdsOf(const std::string &text) {
  std::vector<PatchableValue> values;
  const auto entries = PatchPcdEntriesOf(text);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const std::string prefix = kTokenSpace + "Pcd";
    if (entries[i][0].rfind(prefix, 0) != 0) throw std::runtime_error("not a PCD of ours: " + entries[i][0]);
    values.push_back({entries[i][0].substr(prefix.size()), std::stoull(entries[i][1], nullptr, 0),
                      std::stoul(entries[i][2], nullptr, 0)});
  }
  return values;
}

std::uint64_t LittleEndian(const std::vector<std::uint8_t> &bytes, std::size_t offset, unsigned width) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= std::uint64_t{bytes.at(offset + i)} << (8 * i);
  return value;
}

void WriteLittleEndian(std::vector<std::uint8_t> &bytes, std::size_t offset, unsigned width, std::uint64_t value) {
  for (unsigned i = 0; i < width; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::vector<std::uint8_t> EntryBytes(std::uint8_t controller, std::uint8_t address,
                                     std::uint16_t reg) {
  std::vector<std::uint8_t> bytes(sizeof(ProbeEntry), 0);
  bytes[0] = controller;
  bytes[1] = address;
  bytes[2] = static_cast<std::uint8_t>(reg);
  bytes[3] = static_cast<std::uint8_t>(reg >> 8);
  return bytes;
}

std::string ReadText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A module of the release folder, and the file GUID its build configured.
struct Module {
  const char *name;
  const char *fileGuid;

  std::string File(const char *extension) const { return kDirectory + "/" + name + extension; }
};
const Module kModules[] = {{"HidProbeDxe", HIDPROBE_FILE_GUID},
                           {"HidProbeDxe-debug", HIDPROBE_DEBUG_FILE_GUID}};

void PrintTo(const Module &module, std::ostream *out) { *out << module.name; }

std::string ModuleName(const ::testing::TestParamInfo<Module> &info) {
  std::string name = info.param.name;
  for (char &c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

class DependencyExpressionTest : public ::testing::TestWithParam<Module> {};
class ModuleDescriptionTest : public ::testing::TestWithParam<Module> {};
class PatchableProbeTableTest : public ::testing::TestWithParam<Module> {};
class PatchablePlatformValuesTest : public ::testing::TestWithParam<Module> {};

TEST_P(DependencyExpressionTest, PushesTheSettingsProtocolAndEnds) {
  // PUSH, C77AE556-40A3-41C0-ACE6-71438C60F871 in its UEFI byte order, END.
  const std::vector<std::uint8_t> expected = {
      0x02,                                            //
      0x56, 0xE5, 0x7A, 0xC7, 0xA3, 0x40, 0xC0, 0x41,  //
      0xAC, 0xE6, 0x71, 0x43, 0x8C, 0x60, 0xF8, 0x71,  //
      0x08,
  };
  EXPECT_EQ(runner::ReadFileBytes(GetParam().File(".depex")), expected);
}

TEST_P(DependencyExpressionTest, NamesTheProtocolTheDriverLooksUp) {
  const std::vector<std::uint8_t> depex = runner::ReadFileBytes(GetParam().File(".depex"));
  ASSERT_EQ(depex.size(), 1 + sizeof(EFI_GUID) + 1);
  EXPECT_EQ(std::memcmp(depex.data() + 1, &SettingsProtocolGuid, sizeof(EFI_GUID)), 0);
}

TEST_P(ModuleDescriptionTest, DescribesABootServiceDriverUnderTheConfiguredFileGuid) {
  const auto defines = DefinesOf(ReadText(GetParam().File(".inf")));
  EXPECT_EQ(defines.count("INF_VERSION"), 1u);
  EXPECT_EQ(defines.count("VERSION_STRING"), 1u);
  EXPECT_EQ(defines.at("BASE_NAME"), GetParam().name);
  EXPECT_EQ(defines.at("MODULE_TYPE"), "DXE_DRIVER");
  EXPECT_EQ(defines.at("FILE_GUID"), GetParam().fileGuid);
}

// A platform swaps one flavour for the other: two files, two names.
TEST(ModuleDescriptionTest, TheFlavoursHaveFileGuidsOfTheirOwn) {
  EXPECT_NE(std::string(HIDPROBE_FILE_GUID), std::string(HIDPROBE_DEBUG_FILE_GUID));
  EXPECT_NE(DefinesOf(ReadText(kModules[0].File(".inf"))).at("FILE_GUID"),
            DefinesOf(ReadText(kModules[1].File(".inf"))).at("FILE_GUID"));
}

// The firmware build looks each binary up beside the description: a name
// that drifts from the built file breaks the platform's build, not ours.
TEST_P(ModuleDescriptionTest, ListsTheImageAndTheDependencyExpressionBesideIt) {
  const std::string name = GetParam().name;
  const auto binaries = BinariesOf(ReadText(GetParam().File(".inf")));
  EXPECT_EQ(binaries, (std::vector<std::string>{"PE32|" + name + ".efi|*",
                                                "DXE_DEPEX|" + name + ".depex|*"}));
  for (const std::string &binary : binaries) {
    const auto begin = binary.find('|') + 1;
    const std::string file = binary.substr(begin, binary.find('|', begin) - begin);
    EXPECT_TRUE(std::filesystem::is_regular_file(kDirectory + "/" + file)) << file;
  }
}

TEST_P(PatchableProbeTableTest, TheModuleDescriptionGivesTheTableAsBuiltAtItsOffsetInTheFile) {
  const PatchablePcd pcd = PatchPcdOf(ReadText(GetParam().File(".inf")));
  EXPECT_EQ(pcd.name, "gHidProbeTokenSpaceGuid.PcdProbeTable");
  ASSERT_EQ(pcd.value.size(), sizeof(ProbeEntry) * ProbeTableSlots);
  const std::vector<std::uint8_t> image = runner::ReadFileBytes(GetParam().File(".efi"));
  ASSERT_LE(pcd.offset + pcd.value.size(), image.size());
  const auto table = image.begin() + static_cast<std::ptrdiff_t>(pcd.offset);
  EXPECT_EQ(std::vector<std::uint8_t>(table, table + static_cast<std::ptrdiff_t>(pcd.value.size())),
            pcd.value);
  // The last slot always holds a terminator, whatever the configured table.
  EXPECT_EQ(pcd.value[pcd.value.size() - sizeof(ProbeEntry)], ProbeTableEnd);
}

// The firmware build takes the PCD's type and size from the package's
// declaration, and the module description must name that package: both
// flavours name the release's.
TEST_P(PatchableProbeTableTest, ThePackageDeclaresThePcdWithTheSameValue) {
  const std::string inf = ReadText(GetParam().File(".inf"));
  EXPECT_EQ(SectionOf(inf, "[Packages]"), std::vector<std::string>{"HidProbeDxe/HidProbeDxe.dec"});
  const auto declared =
      SectionOf(ReadText(kDirectory + "/HidProbeDxe.dec"), "[PcdsPatchableInModule]");
  ASSERT_FALSE(declared.empty());
  const auto fields = Fields(declared[0]);
  ASSERT_EQ(fields.size(), 4u) << declared[0];
  const PatchablePcd pcd = PatchPcdOf(inf);
  EXPECT_EQ(fields[0], pcd.name);
  EXPECT_EQ(ByteArray(fields[1]), pcd.value);
  EXPECT_EQ(fields[2], "VOID*");
  EXPECT_EQ(fields[3], "0x00000001");
}

// What a firmware build does with a platform's table: bytes written at the
// offset in the file. The image runner loads the patched file through the
// section headers, and the driver must find the new table where it reads its
// own: here two devices on controllers without one, so the flag is cleared.
TEST_P(PatchableProbeTableTest, ATableWrittenAtTheOffsetIsTheTableTheImageWalks) {
  const PatchablePcd pcd = PatchPcdOf(ReadText(GetParam().File(".inf")));
  std::vector<std::uint8_t> table;
  for (const auto &entry : {EntryBytes(4, 0x2C, 0x0020), EntryBytes(6, 0x15, 0x0001)}) {
    table.insert(table.end(), entry.begin(), entry.end());
  }
  while (table.size() < pcd.value.size()) {
    const auto terminator = EntryBytes(ProbeTableEnd, 0xFF, 0x00FF);
    table.insert(table.end(), terminator.begin(), terminator.end());
  }
  std::vector<std::uint8_t> image = runner::ReadFileBytes(GetParam().File(".efi"));
  ASSERT_LE(pcd.offset + table.size(), image.size());
  std::copy(table.begin(), table.end(), image.begin() + pcd.offset);

  const testsupport::Outcome run = testsupport::RunOn(
      *runner::MakeImageTarget(image, ReadText(GetParam().File(".map")), "patched image"));
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  ASSERT_EQ(run.result.probeTableBefore.size(), 3u);
  EXPECT_EQ(run.result.probeTableBefore[0].ControllerIndex, 4);
  EXPECT_EQ(run.result.probeTableBefore[0].TargetAddress, 0x2C);
  EXPECT_EQ(run.result.probeTableBefore[0].DescriptorRegister, 0x0020);
  EXPECT_EQ(run.result.probeTableBefore[1].ControllerIndex, 6);
  EXPECT_EQ(run.result.probeTableBefore[2].ControllerIndex, ProbeTableEnd);
  EXPECT_EQ(run.result.FlagAfter(), 0);
}

// Every platform value, in the order of its token numbers, at the offset of
// its symbol in the file, holding what the image was built with: the values
// the image runner reads by the linker map's names, and the bytes there.
TEST_P(PatchablePlatformValuesTest, TheModuleDescriptionGivesEachValueAsBuiltAtItsOffsetInTheFile) {
  const std::vector<PatchableValue> pcds = PlatformValuePcdsOf(ReadText(GetParam().File(".inf")));
  const std::vector<std::uint8_t> image = runner::ReadFileBytes(GetParam().File(".efi"));
  const sim::PlatformValues built = runner::PlatformValuesInImage(GetParam().File(".efi"));
  const auto &names = sim::PlatformValueNames();
  ASSERT_EQ(pcds.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].name);
    EXPECT_EQ(pcds[i].name, names[i].name);
    EXPECT_EQ(pcds[i].value, *sim::GetPlatformValue(built, names[i].name));
    ASSERT_LE(pcds[i].offset + names[i].bytes, image.size());
    EXPECT_EQ(LittleEndian(image, pcds[i].offset, names[i].bytes), pcds[i].value);
  }
}

// The package declares each after the table, with the type of its symbol
// (include/PlatformValues.h), the value as built and the next token number.
TEST_P(PatchablePlatformValuesTest, ThePackageDeclaresEachWithItsTypeAndTokenNumber) {
  const std::vector<PatchableValue> pcds = PlatformValuePcdsOf(ReadText(GetParam().File(".inf")));
  const auto declared = SectionOf(ReadText(kDirectory + "/HidProbeDxe.dec"), "[PcdsPatchableInModule]");
  const auto &names = sim::PlatformValueNames();
  ASSERT_EQ(declared.size(), 1 + names.size());
  const std::map<unsigned, std::string> types = {{2, "UINT16"}, {4, "UINT32"}, {8, "UINT64"}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].name);
    const auto fields = Fields(declared[1 + i]);
    ASSERT_EQ(fields.size(), 4u) << declared[1 + i];
    EXPECT_EQ(fields[0], kTokenSpace + "Pcd" + names[i].name);
    EXPECT_EQ(std::stoull(fields[1], nullptr, 0), pcds.at(i).value);
    EXPECT_EQ(fields[2], types.at(names[i].bytes));
    EXPECT_EQ(std::stoul(fields[3], nullptr, 0), 2 + i);
  }
}

// What a firmware build does with a board's values: each written at its
// offset in the file. The image runner loads the patched file and the board is
// built at the values it holds; the driver must run with them: configuration
// accesses in the moved ECAM, the PM timer read at the moved port, controller
// 1's mirror read in the moved area, its window at the moved probe address and
// its bus programmed with the new counts, and the device found.
TEST_P(PatchablePlatformValuesTest, ValuesWrittenAtTheOffsetsAreTheValuesTheImageRunsWith) {
  sim::PlatformValues board;
  board.ecamBase = 0xB0000000;
  board.ecamSize = 0x08000000;
  board.pmTimerPort = 0x0608;
  board.mirrorAreaBase = 0xFE040000;
  board.probeBarAddress = 0xFE610000;
  board.fsSclHighCount = 0x0043;
  board.fsSclLowCount = 0x00AA;
  board.sdaHold = 0x001E001E;
  std::vector<std::uint8_t> image = runner::ReadFileBytes(GetParam().File(".efi"));
  for (const PatchableValue &pcd : PlatformValuePcdsOf(ReadText(GetParam().File(".inf")))) {
    for (const sim::PlatformValueName &name : sim::PlatformValueNames()) {
      if (pcd.name == name.name) {
        WriteLittleEndian(image, pcd.offset, name.bytes, *sim::GetPlatformValue(board, name.name));
      }
    }
  }

  const auto target = runner::MakeImageTarget(image, ReadText(GetParam().File(".map")), "patched image");
  ASSERT_EQ(target->BuiltValues(), board);
  const testsupport::Outcome run = testsupport::RunOn(*target);
  ASSERT_TRUE(run.result.returned) << run.result.failure;
  EXPECT_EQ(run.result.platformValues, board);
  EXPECT_EQ(run.result.status, EFI_SUCCESS);
  EXPECT_EQ(run.result.FlagAfter(), run.result.FlagBefore());

  const auto accessed = [&](sim::Op op, std::uint64_t address, std::optional<std::uint64_t> value = {}) {
    for (const sim::Access &a : run.platform->trace().Entries()) {
      if (a.op == op && a.address == address && (!value || a.value == *value)) return true;
    }
    return false;
  };
  std::size_t inDefaultEcam = 0;
  for (const sim::Access &a : run.platform->trace().Entries()) {
    if ((a.op == sim::Op::Read || a.op == sim::Op::Write) && a.address >= 0xC0000000 && a.address < 0xD0000000) {
      ++inDefaultEcam;
    }
  }
  EXPECT_EQ(inDefaultEcam, 0u);
  // Controller 1, 00:15.1: its Vendor ID in the moved ECAM.
  EXPECT_TRUE(accessed(sim::Op::Read, board.ecamBase + (21u << 15) + (1u << 12)));
  EXPECT_TRUE(accessed(sim::Op::PortRead, board.pmTimerPort));
  EXPECT_TRUE(accessed(sim::Op::Read, sim::MirrorAddress(board.mirrorAreaBase, 1) + 2));  // its Device ID
  EXPECT_TRUE(accessed(sim::Op::Write, board.ecamBase + (21u << 15) + (1u << 12) + 0x10, board.probeBarAddress));
  EXPECT_TRUE(accessed(sim::Op::Write, board.probeBarAddress + sim::dw::IC_FS_SCL_HCNT, board.fsSclHighCount));
  EXPECT_TRUE(accessed(sim::Op::Write, board.probeBarAddress + sim::dw::IC_FS_SCL_LCNT, board.fsSclLowCount));
  EXPECT_TRUE(accessed(sim::Op::Write, board.probeBarAddress + sim::dw::IC_SDA_HOLD, board.sdaHold));
}

INSTANTIATE_TEST_SUITE_P(Modules, DependencyExpressionTest, ::testing::ValuesIn(kModules),
                         ModuleName);
INSTANTIATE_TEST_SUITE_P(Modules, ModuleDescriptionTest, ::testing::ValuesIn(kModules), ModuleName);
INSTANTIATE_TEST_SUITE_P(Modules, PatchableProbeTableTest, ::testing::ValuesIn(kModules),
                         ModuleName);
INSTANTIATE_TEST_SUITE_P(Modules, PatchablePlatformValuesTest, ::testing::ValuesIn(kModules),
                         ModuleName);

}  // namespace
