# SPDX-License-Identifier: BSD-2-Clause-Patent
# Configured in its own source folder, as `cmake -DHIDPROBE_PROBE_TABLE=...`
# typed in the checkout does, the project stops before it writes a file of its
# own: the Makefile is left as it was, the message says what to type instead,
# and once CMake has exited nothing it wrote is left (the cache it writes as it
# stops is removed after it). Run on a copy of the top-level files, so that the
# checkout gets none of what CMake writes.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -P InSourceConfigureTest.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(COPY "${SOURCE_DIR}/CMakeLists.txt" "${SOURCE_DIR}/Makefile" "${SOURCE_DIR}/cmake" DESTINATION "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" -DHIDPROBE_PROBE_TABLE=1:0x10:0x0001 .
                WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX REPLACE "[ \n]+" " " output "${output}")
if(result EQUAL 0)
  message(SEND_ERROR "configuring in the source folder was accepted: ${output}")
endif()
foreach(expected IN ITEMS "This project builds outside its source folder" "Nothing was changed"
                          "make PROBE_TABLE=" "cmake -S . -B build -G Ninja -DCMAKE_CXX_COMPILER=clang++-19")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "the refusal does not say \"${expected}\": ${output}")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${SOURCE_DIR}/Makefile" "${WORK_DIR}/Makefile"
                RESULT_VARIABLE changed)
if(changed)
  message(SEND_ERROR "the project's Makefile was rewritten")
endif()
# The cache goes when the process that removes it sees CMake gone: a wait for
# that, bounded so that a remover that never comes fails the test.
foreach(attempt RANGE 100)
  if(NOT EXISTS "${WORK_DIR}/CMakeCache.txt" AND NOT EXISTS "${WORK_DIR}/CMakeFiles")
    break()
  endif()
  execute_process(COMMAND sleep 0.1)
endforeach()
file(GLOB left RELATIVE "${WORK_DIR}" "${WORK_DIR}/*" "${WORK_DIR}/.*")
list(REMOVE_ITEM left CMakeLists.txt Makefile cmake)
if(left)
  message(SEND_ERROR "the refused configure step left ${left}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
