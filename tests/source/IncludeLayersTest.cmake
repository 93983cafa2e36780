# SPDX-License-Identifier: BSD-2-Clause-Patent
# cmake -DSOURCE_DIR=<project> -P IncludeLayersTest.cmake
# The driver is built in layers, each including only those below it: the
# contract headers of include/ (types, the hardware-access seam, the module
# pointers, the report's hooks) at the bottom, their real side in
# platform/x64, the PCI access and the transfer, the probe that uses them,
# the entry point that calls the probe, and on top the debug flavour's report,
# which reads what every step found. Folders of one layer include nothing of
# each other. An include names its folder ("pci/PciConfig.h"), or none: a
# header of the including file's own folder, or else of include/.
set(layers "include" "platform/x64 pci i2c" "probe" "startup" "report")

set(rank 0)
set(folders "")
foreach(layer IN LISTS layers)
  separate_arguments(layer)
  foreach(folder IN LISTS layer)
    set(rank_of_${folder} ${rank})
    list(APPEND folders ${folder})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(offenders "")
foreach(folder IN LISTS folders)
  file(GLOB sources "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.h")
  if(NOT sources)
    message(FATAL_ERROR "${folder}/ holds no source: the layers above name a folder that is not there")
  endif()
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      get_filename_component(target "${header}" DIRECTORY)
      if(target STREQUAL "")
        if(EXISTS "${SOURCE_DIR}/${folder}/${header}")
          set(target "${folder}")
        else()
          set(target include)
        endif()
      endif()
      if(NOT EXISTS "${SOURCE_DIR}/${target}/${header}" AND NOT EXISTS "${SOURCE_DIR}/${header}")
        list(APPEND offenders "${name}: ${line} (no such header in ${target}/)")
      elseif(NOT DEFINED rank_of_${target})
        list(APPEND offenders "${name}: ${line} (${target}/ is in no layer of the driver)")
      elseif(NOT target STREQUAL folder AND NOT rank_of_${target} LESS rank_of_${folder})
        list(APPEND offenders "${name}: ${line} (${target}/ is not below ${folder}/)")
      endif()
    endforeach()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " listed)
  message(FATAL_ERROR "includes that do not run down the driver's layers:\n  ${listed}")
endif()
