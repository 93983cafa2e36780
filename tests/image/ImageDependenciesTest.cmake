# SPDX-License-Identifier: BSD-2-Clause-Patent
# cmake -DNINJA=<ninja> -DIMAGE_DIR=<image build> -P ImageDependenciesTest.cmake
# Every object of the cross build must have its headers recorded by Ninja:
# without them an edited header leaves the old image in place, and the image
# tests, the firmware boots and the release run code that is not the source.
execute_process(COMMAND "${NINJA}" -C "${IMAGE_DIR}" -t deps
                OUTPUT_VARIABLE deps RESULT_VARIABLE result ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ninja -t deps failed in ${IMAGE_DIR}: ${error}")
endif()

# One block per object: "<object>: #deps N, ...", then one dependency a line.
string(REPLACE ";" "\\;" deps "${deps}")
string(REPLACE "\n" ";" lines "${deps}")
set(object "")
set(objects 0)
set(without_headers "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ].*\\.obj): #deps")
    if(object AND NOT has_header)
      list(APPEND without_headers "${object}")
    endif()
    set(object "${CMAKE_MATCH_1}")
    set(has_header FALSE)
    math(EXPR objects "${objects} + 1")
  elseif(line MATCHES "\\.h$")
    set(has_header TRUE)
  endif()
endforeach()
if(object AND NOT has_header)
  list(APPEND without_headers "${object}")
endif()

if(objects EQUAL 0)
  message(FATAL_ERROR "Ninja has recorded no dependencies in ${IMAGE_DIR}: the compile lines "
                      "write no dependency file")
endif()
if(without_headers)
  list(JOIN without_headers "\n  " listed)
  message(FATAL_ERROR "objects of the image built with no header recorded:\n  ${listed}")
endif()
message(STATUS "${objects} objects of the image, each with its headers recorded")
