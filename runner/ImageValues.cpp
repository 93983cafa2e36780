// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "runner/ImageValues.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "runner/LinkerMap.h"
#include "runner/PeImage.h"

namespace runner {

// Names that the linker map does not give are left out of the result, so lookups of them later
// find nothing.
std::map<std::string, std::uint32_t> PlatformValueRvas(const std::string &mapText) {
  std::map<std::string, std::uint32_t> rvas;
  for (const sim::PlatformValueName &value : sim::PlatformValueNames()) {
    if (const auto rva = SymbolRva(mapText, value.name)) rvas[value.name] = *rva;
  }
  return rvas;
}

sim::PlatformValues PlatformValuesInImage(const std::vector<std::uint8_t> &imageFile,
                                          const PeImage &headers,
                                          const std::map<std::string, std::uint32_t> &rvas) {
  sim::PlatformValues values;
  for (const sim::PlatformValueName &value : sim::PlatformValueNames()) {
    const auto rva = rvas.find(value.name);
    if (rva == rvas.end()) continue;
    // A value is skipped, keeping its default, when its RVA maps to no file offset or its bytes
    // would run past the end of the file.
    const auto offset = FileOffsetOfRva(headers, rva->second);
    if (!offset || *offset + value.bytes > imageFile.size()) continue;
    std::uint64_t held = 0;
    // Only the value's own bytes are copied into a zeroed word, so a 2-byte value held as 34 12
    // reads as 0x1234 on a little-endian host.
    std::memcpy(&held, imageFile.data() + *offset, value.bytes);
    sim::SetPlatformValue(values, value.name, held);
  }
  return values;
}

sim::PlatformValues PlatformValuesInImage(const std::vector<std::uint8_t> &imageFile,
                                          const std::string &mapText) {
  std::string error;
  const auto headers = ParsePe(imageFile, &error);
  // A file that is not a PE image gives the default values, and the parse error is dropped.
  if (!headers) return {};
  return PlatformValuesInImage(imageFile, *headers, PlatformValueRvas(mapText));
}

std::string MapPathOf(const std::string &imagePath) {
  const std::size_t dot = imagePath.rfind('.');
  const std::size_t slash = imagePath.rfind('/');
  // A dot counts only after the last slash: "out/Driver.efi" gives "out/Driver.map", but
  // "dir.v1/image" gives "dir.v1/image.map".
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? imagePath.substr(0, dot) : imagePath) + ".map";
}

PeImage HeadersOf(const std::vector<std::uint8_t> &file, const std::string &imagePath) {
  if (file.empty()) throw std::runtime_error("cannot read the image " + imagePath);
  std::string error;
  const auto headers = ParsePe(file, &error);
  if (!headers) throw std::runtime_error(imagePath + " is not a PE image: " + error);
  return *headers;
}

sim::PlatformValues PlatformValuesInImage(const std::string &imagePath) {
  const std::vector<std::uint8_t> file = ReadFileBytes(imagePath);
  // This call is made only so that an unreadable or non-PE file throws here, before the map is
  // opened; its result is discarded.
  HeadersOf(file, imagePath);
  std::ifstream in(MapPathOf(imagePath));
  if (!in) throw std::runtime_error("cannot read the linker map " + MapPathOf(imagePath));
  std::stringstream map;
  map << in.rdbuf();
  return PlatformValuesInImage(file, map.str());
}

std::uint64_t ImageSizeInMemory(const std::string &imagePath) {
  const PeImage headers = HeadersOf(ReadFileBytes(imagePath), imagePath);
  // Rounds up to whole 4 KiB pages: 0x1801 becomes 0x2000, while 0x2000 stays 0x2000.
  return (std::uint64_t{headers.sizeOfImage} + 0xFFF) & ~0xFFFull;
}

}  // namespace runner
