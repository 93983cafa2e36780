# SPDX-License-Identifier: BSD-2-Clause-Patent
# The release folder, made as the build makes it but in a scratch directory:
# it holds exactly the release files (cmake/ReleaseFiles.cmake) and
# SHA256SUMS, `sha256sum -c` accepts the sums, and each file is the build's.
# And the release folder the build itself left is that same folder: it
# follows every build, whatever was set since the last.
#   cmake -DSOURCE_DIR=<project> -DIMAGE_DIR=<dir> -DBUILD_DIST_DIR=<the build's> -DWORK_DIR=<scratch>
#         -P DistTest.cmake
include("${SOURCE_DIR}/cmake/ReleaseFiles.cmake")
set(dist "${WORK_DIR}/HidProbeDxe")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -DNAME=HidProbeDxe "-DMODULES=HidProbeDxe|HidProbeDxe-debug"
          "-DIMAGE_DIR=${IMAGE_DIR}" "-DDIST_DIR=${dist}"
          -P "${SOURCE_DIR}/cmake/Dist.cmake"
  RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "making the release folder failed: ${error}")
endif()

hidprobe_release_files(HidProbeDxe "HidProbeDxe;HidProbeDxe-debug" released)
set(expected ${released} SHA256SUMS)
list(SORT expected)

# `folder` holds exactly the release files, each the build's, and its sums.
function(check_release_folder what folder)
  file(GLOB shipped RELATIVE "${folder}" "${folder}/*")
  list(SORT shipped)
  if(NOT shipped STREQUAL expected)
    message(SEND_ERROR "${what} holds \"${shipped}\", not \"${expected}\"")
    return()
  endif()
  execute_process(COMMAND sha256sum -c SHA256SUMS WORKING_DIRECTORY "${folder}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(SEND_ERROR "sha256sum -c refused the SHA256SUMS of ${what}:\n${output}${error}")
  endif()
  string(REGEX MATCHALL "OK\n" checked "${output}")
  list(LENGTH checked count)
  list(LENGTH released files)
  if(NOT count EQUAL files)
    message(SEND_ERROR "the SHA256SUMS of ${what} do not check all ${files} files:\n${output}")
  endif()
  foreach(file IN LISTS released)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${IMAGE_DIR}/${file}" "${folder}/${file}"
                    RESULT_VARIABLE different)
    if(different)
      message(SEND_ERROR "${file} in ${what} differs from the build's")
    endif()
  endforeach()
endfunction()

check_release_folder("the release folder" "${dist}")
check_release_folder("the release folder the build left (${BUILD_DIST_DIR})" "${BUILD_DIST_DIR}")
file(REMOVE_RECURSE "${WORK_DIR}")
