# SPDX-License-Identifier: BSD-2-Clause-Patent
# The image with a larger probe table than the default still fits the budget
# that the build derives for it: the image project is built, HidProbeDxe alone,
# with tables of several sizes, and each image's size is checked against
# hidprobe_image_size_budget().
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -DBUDGET=<bytes> -P ImageSizePerEntryTest.cmake
include("${SOURCE_DIR}/cmake/ModulePackage.cmake")

foreach(entries IN ITEMS 14 40)
  # Distinct devices on every controller, at addresses no one reserves.
  set(table "")
  foreach(i RANGE 1 ${entries})
    math(EXPR controller "${i} % 8")
    math(EXPR address "0x10 + ${i}")
    list(APPEND table "${controller}:${address}:0x0001")
  endforeach()
  set(build "${WORK_DIR}/${entries}")
  file(REMOVE_RECURSE "${build}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/image" -B "${build}" -G Ninja
            "-DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/clang-uefi-x64.cmake" -DCMAKE_BUILD_TYPE=Release
            "-DHIDPROBE_PROBE_TABLE=${table}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target HidProbeDxe
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "building the image with ${entries} entries failed:\n${output}")
  endif()
  file(SIZE "${build}/HidProbeDxe.efi" size)
  math(EXPR slots "${entries} + 1")
  hidprobe_image_size_budget(${BUDGET} ${slots} budget)
  if(size GREATER budget)
    message(SEND_ERROR "with ${entries} entries HidProbeDxe.efi is ${size} bytes, over its budget of ${budget}")
  else()
    message(STATUS "${entries} entries: ${size} bytes of a budget of ${budget}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
