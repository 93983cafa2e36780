// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform values an image file holds, found by the names its linker map
// gives them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runner/PeImage.h"
#include "sim/PlatformValues.h"

namespace runner {

// Each platform value's RVA, for those the map names.
std::map<std::string, std::uint32_t> PlatformValueRvas(const std::string &mapText);

// The values as the file's bytes hold them (as built, or as a firmware build
// patched them); the defaults for those the map does not name.
sim::PlatformValues PlatformValuesInImage(const std::vector<std::uint8_t> &imageFile,
                                          const std::string &mapText);
// The same for a file whose headers are already parsed and whose values' RVAs
// are already looked up (PlatformValueRvas).
sim::PlatformValues PlatformValuesInImage(const std::vector<std::uint8_t> &imageFile,
                                          const PeImage &headers,
                                          const std::map<std::string, std::uint32_t> &rvas);

// The same for the image at `imagePath` with the map its build wrote beside
// it (<name>.map); throws std::runtime_error when either cannot be read.
sim::PlatformValues PlatformValuesInImage(const std::string &imagePath);

// The linker map that an image's build writes beside it: the image's path
// with its extension, if any, replaced by .map.
std::string MapPathOf(const std::string &imagePath);

// The headers of `file`, read from `imagePath`; throws std::runtime_error
// when the file is empty (unreadable) or not a PE image.
PeImage HeadersOf(const std::vector<std::uint8_t> &file, const std::string &imagePath);

// The image's size in memory (SizeOfImage, in whole pages).
std::uint64_t ImageSizeInMemory(const std::string &imagePath);

}  // namespace runner
