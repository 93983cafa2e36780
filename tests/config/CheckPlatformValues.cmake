# SPDX-License-Identifier: BSD-2-Clause-Patent
# cmake [-DHIDPROBE_ECAM_BASE=<value> ...] -P CheckPlatformValues.cmake
# The build's checks of its platform settings, as its configure step makes
# them: prints every value the images would hold as NAME=VALUE, a line each,
# or stops with the build's message.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/PlatformChecks.cmake")
hidprobe_default_platform_values(defaults)
hidprobe_platform_values(HIDPROBE_ "${defaults}" values)
list(JOIN values "\n" lines)
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${lines}")
