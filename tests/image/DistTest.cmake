# The release folder, made as `make dist` makes it but in a scratch directory:
# it holds exactly the image, the dependency expression and the module
# description of the release and of its debug flavour, the package
# declaration, the probe-table tool and SHA256SUMS, and `sha256sum -c`
# accepts the sums.
#   cmake -DSOURCE_DIR=<project> -DIMAGE_DIR=<dir> -DWORK_DIR=<scratch> -P DistTest.cmake
set(dist "${WORK_DIR}/HidProbeDxe")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -DNAME=HidProbeDxe "-DMODULES=HidProbeDxe|HidProbeDxe-debug"
          "-DIMAGE_DIR=${IMAGE_DIR}" "-DDIST_DIR=${dist}"
          -P "${SOURCE_DIR}/cmake/Dist.cmake"
  RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "making the release folder failed: ${error}")
endif()

file(GLOB shipped RELATIVE "${dist}" "${dist}/*")
list(SORT shipped)
set(released HidProbeDxe.efi HidProbeDxe.depex HidProbeDxe.inf HidProbeDxe-debug.efi HidProbeDxe-debug.depex
             HidProbeDxe-debug.inf HidProbeDxe.dec ProbeTablePcd.cmake ProbeTable.cmake)
set(expected ${released} SHA256SUMS)
list(SORT expected)
if(NOT shipped STREQUAL expected)
  message(SEND_ERROR "the release folder holds \"${shipped}\", not \"${expected}\"")
endif()

execute_process(COMMAND sha256sum -c SHA256SUMS WORKING_DIRECTORY "${dist}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(SEND_ERROR "sha256sum -c refused SHA256SUMS:\n${output}${error}")
endif()
string(REGEX MATCHALL "OK\n" checked "${output}")
list(LENGTH checked count)
list(LENGTH released files)
if(NOT count EQUAL files)
  message(SEND_ERROR "SHA256SUMS does not check all ${files} files:\n${output}")
endif()

foreach(file IN LISTS released)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${IMAGE_DIR}/${file}" "${dist}/${file}"
                  RESULT_VARIABLE different)
  if(different)
    message(SEND_ERROR "${file} in the release folder differs from the build's")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
