// A reader of PE32+ images: the headers, data directories and sections that
// firmware looks at when it loads a driver.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace runner {

constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint16_t kSubsystemEfiBootServiceDriver = 11;
constexpr std::uint16_t kDllCharacteristicsDynamicBase = 0x0040;
constexpr std::uint16_t kDllCharacteristicsNxCompat = 0x0100;
constexpr std::uint32_t kSectionCode = 0x00000020;
constexpr std::uint32_t kSectionExecute = 0x20000000;
constexpr std::uint32_t kSectionRead = 0x40000000;
constexpr std::uint32_t kSectionWrite = 0x80000000;

enum DataDirectory : unsigned {
  kExportDirectory = 0,
  kImportDirectory = 1,
  kBaseRelocationDirectory = 5,
};

struct PeDataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

struct PeSection {
  std::string name;
  std::uint32_t virtualAddress = 0;
  std::uint32_t virtualSize = 0;
  std::uint32_t rawOffset = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t characteristics = 0;
};

struct PeImage {
  std::uint16_t machine = 0;
  std::uint16_t fileCharacteristics = 0;
  std::uint16_t magic = 0;
  std::uint32_t entryPointRva = 0;
  std::uint64_t imageBase = 0;
  std::uint32_t sectionAlignment = 0;
  std::uint32_t fileAlignment = 0;
  std::uint32_t sizeOfImage = 0;
  std::uint32_t sizeOfHeaders = 0;
  std::uint16_t subsystem = 0;
  std::uint16_t dllCharacteristics = 0;
  std::vector<PeDataDirectory> directories;
  std::vector<PeSection> sections;

  PeDataDirectory Directory(unsigned index) const {
    return index < directories.size() ? directories[index] : PeDataDirectory{};
  }
  const PeSection *SectionAt(std::uint32_t rva) const;
};

// Parses `file`; on failure returns nothing and says why in `error`.
std::optional<PeImage> ParsePe(const std::vector<std::uint8_t> &file, std::string *error);

std::vector<std::uint8_t> ReadFileBytes(const std::string &path);

}  // namespace runner
