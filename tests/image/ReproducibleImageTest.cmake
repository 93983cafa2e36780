# SPDX-License-Identifier: BSD-2-Clause-Patent
# Two build folders make byte-identical images: the image project is
# configured as the build configures it, with the same settings, in a second
# folder at another path, and its images must be the build's byte for byte.
# The folder is kept between runs, so that only what changed is built again.
#   cmake -DSOURCE_DIR=<project> -DIMAGE_DIR=<the build's image folder> -DWORK_DIR=<second folder>
#         -DTABLE=<table, entries separated by |> -DSLOTS=<n> -DDEBUG_PORT=<port>
#         -DVALUES=<platform values, NAME=VALUE separated by |> -P ReproducibleImageTest.cmake
string(REPLACE "|" ";" table "${TABLE}")
string(REPLACE "|" ";" values "${VALUES}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/image" -B "${WORK_DIR}" -G Ninja
          "-DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/clang-uefi-x64.cmake" -DCMAKE_BUILD_TYPE=Release
          "-DHIDPROBE_PROBE_TABLE=${table}" "-DHIDPROBE_PROBE_TABLE_SLOTS=${SLOTS}"
          "-DHIDPROBE_DEBUG_PORT=${DEBUG_PORT}" "-DHIDPROBE_CONFIGURED_PLATFORM_VALUES=${values}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(images HidProbeDxe HidProbeDxe-debug)
if(result EQUAL 0)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}" --target ${images}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the images in ${WORK_DIR} failed:\n${output}")
endif()
foreach(image IN LISTS images)
  file(SHA256 "${IMAGE_DIR}/${image}.efi" built)
  file(SHA256 "${WORK_DIR}/${image}.efi" again)
  if(NOT built STREQUAL again)
    message(SEND_ERROR "${image}.efi built in ${WORK_DIR} (SHA-256 ${again}) is not the one built in "
                       "${IMAGE_DIR} (SHA-256 ${built})")
  else()
    message(STATUS "${image}.efi: SHA-256 ${built} in both folders")
  endif()
endforeach()
