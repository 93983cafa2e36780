// SPDX-License-Identifier: BSD-2-Clause-Patent
// Compiled into each test executable, which the build gives the image
// directory and the variant that its host build links.
#include "support/Scenario.h"

namespace testsupport {

const char *const kShippedImagePath = HIDPROBE_IMAGE_DIR "/" HIDPROBE_VARIANT ".efi";

}  // namespace testsupport
