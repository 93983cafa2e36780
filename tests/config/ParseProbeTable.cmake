# cmake -DSETTING=<probe table> -DOUTPUT=<file> [-DSLOTS=<n>] -P ParseProbeTable.cmake
# Writes the generated table for SETTING, or stops with the build's message.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/ProbeTable.cmake")
if(SLOTS)
  hidprobe_generate_probe_table("${SETTING}" "${OUTPUT}" SLOTS "${SLOTS}")
else()
  hidprobe_generate_probe_table("${SETTING}" "${OUTPUT}")
endif()
