# SPDX-License-Identifier: BSD-2-Clause-Patent
# The kernel check expects what the board's model holds, whatever probe table
# the build is configured with: a scratch build of the project, configured
# with a table that does not probe controller 1, builds hidprobe-sim alone,
# and the descriptor boot_linux.py expects from it must be the one it expects
# from this build's hidprobe-sim. The scratch build is kept, so that a second
# run builds only what changed.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -DCXX=<compiler> -DPYTHON=<python3>
#         -DSIM=<this build's hidprobe-sim> -DTABLE=<a table> -P ExpectedAnyTable.cmake
set(build "${WORK_DIR}/build")
set(check "${SOURCE_DIR}/tests/board/linux/boot_linux.py")

execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G Ninja "-DCMAKE_CXX_COMPILER=${CXX}"
          "-DHIDPROBE_PROBE_TABLE=${TABLE}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target hidprobe-sim
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building hidprobe-sim with the table \"${TABLE}\" failed:\n${output}")
endif()

# The table must make a difference to a run of the build's image, or this
# test could not catch an expectation taken from one: that image does not
# read the device the kernel check reads.
execute_process(COMMAND "${build}/hidprobe-sim" --preset memory-beside
                RESULT_VARIABLE result OUTPUT_VARIABLE run ERROR_VARIABLE run)
string(FIND "${run}" " Sr 10R+ " read_at)
if(NOT read_at EQUAL -1)
  message(FATAL_ERROR "the table \"${TABLE}\" reads the device at 0x10 on controller 1: give one that does not")
endif()

foreach(side IN ITEMS this scratch)
  if(side STREQUAL "this")
    set(sim "${SIM}")
  else()
    set(sim "${build}/hidprobe-sim")
  endif()
  execute_process(COMMAND "${PYTHON}" "${check}" --sim "${sim}" --expected
                  RESULT_VARIABLE result OUTPUT_VARIABLE expected_${side} ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the kernel check expects no descriptor of ${sim}: ${error}")
  endif()
  string(STRIP "${expected_${side}}" expected_${side})
endforeach()
if(NOT expected_this STREQUAL expected_scratch)
  message(FATAL_ERROR "the kernel check's expected descriptor depends on the build's table:\n"
                      "  this build:             ${expected_this}\n"
                      "  with \"${TABLE}\": ${expected_scratch}")
endif()
string(REGEX MATCHALL "[0-9a-f][0-9a-f]" bytes "${expected_this}")
list(LENGTH bytes length)
if(NOT length EQUAL 30)
  message(FATAL_ERROR "the kernel check expects ${length} descriptor bytes, not 30: ${expected_this}")
endif()
message(STATUS "with \"${TABLE}\" the kernel check expects what it expects of this build: ${expected_this}")
