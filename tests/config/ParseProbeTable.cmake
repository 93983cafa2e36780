# cmake -DSETTING=<probe table> -DOUTPUT=<file> -P ParseProbeTable.cmake
# Writes the generated table for SETTING, or stops with the build's message.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/ProbeTable.cmake")
hidprobe_generate_probe_table("${SETTING}" "${OUTPUT}")
