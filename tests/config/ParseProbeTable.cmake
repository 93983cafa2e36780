# SPDX-License-Identifier: BSD-2-Clause-Patent
# cmake -DSETTING=<probe table> -DOUTPUT=<file> [-DWARN=ON] [-DSLOTS=<n>] -P ParseProbeTable.cmake
# Writes the generated table for SETTING, or stops with the build's message;
# with WARN, warns as the project's configure step does.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/ProbeTable.cmake")
set(flags "")
if(WARN)
  list(APPEND flags WARN)
endif()
if(SLOTS)
  list(APPEND flags SLOTS "${SLOTS}")
endif()
hidprobe_generate_probe_table("${SETTING}" "${OUTPUT}" ${flags})
