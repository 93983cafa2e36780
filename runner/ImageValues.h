// SPDX-License-Identifier: BSD-2-Clause-Patent
// The platform values an image file holds, found by the names its linker map
// gives them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/PlatformValues.h"

namespace runner {

// The values as the file's bytes hold them (as built, or as a firmware build
// patched them); the defaults for those the map does not name.
sim::PlatformValues PlatformValuesInImage(const std::vector<std::uint8_t> &imageFile,
                                          const std::string &mapText);

// The same for the image at `imagePath` with the map its build wrote beside
// it (<name>.map); throws std::runtime_error when either cannot be read.
sim::PlatformValues PlatformValuesInImage(const std::string &imagePath);

// The image's size in memory (SizeOfImage, in whole pages).
std::uint64_t ImageSizeInMemory(const std::string &imagePath);

}  // namespace runner
