# SPDX-License-Identifier: BSD-2-Clause-Patent
# The platform settings reach the images a platform ships, the release and
# its debug flavour, and no other: the image project is configured with
# platform values other than the defaults in a folder of its own (kept between
# runs), and the module-description script, which checks the bytes at each
# value's offset, finds them in HidProbeDxe.efi and HidProbeDxe-debug.efi and
# the defaults in HidProbeDxe-reference.efi, whose expectations the tests
# hold to.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<folder> -DPYTHON=<python3> -P PlatformValuesImageTest.cmake
include("${SOURCE_DIR}/cmake/PlatformChecks.cmake")
include("${SOURCE_DIR}/cmake/ProbeTable.cmake")
set(configured EcamBase=0xB0000000 EcamSize=0x08000000 PmTimerPort=0x0608 MirrorAreaBase=0x00000000
               ProbeBarAddress=0xFE610000 FsSclHighCount=0x005E FsSclLowCount=0x00E2 SdaHold=0x003B003B)
hidprobe_default_platform_values(defaults)
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/image" -B "${WORK_DIR}" -G Ninja
          "-DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/clang-uefi-x64.cmake" -DCMAKE_BUILD_TYPE=Release
          "-DHIDPROBE_PROBE_TABLE=${HIDPROBE_DEFAULT_PROBE_TABLE}" "-DHIDPROBE_CONFIGURED_PLATFORM_VALUES=${configured}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
set(images HidProbeDxe HidProbeDxe-debug HidProbeDxe-reference)
if(result EQUAL 0)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK_DIR}" --target ${images}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the images in ${WORK_DIR} failed:\n${output}")
endif()

hidprobe_probe_table_pcd_value("${HIDPROBE_DEFAULT_PROBE_TABLE}" ${HIDPROBE_DEFAULT_PROBE_TABLE_SLOTS} table)
# Whether the script finds `values` in `image`, each at its symbol's offset.
function(holds image values out)
  set(arguments "")
  foreach(item IN LISTS HIDPROBE_PLATFORM_VALUES)
    string(REPLACE "|" ";" item "${item}")
    list(GET item 0 name)
    list(GET item 1 type)
    hidprobe_platform_value("${values}" ${name} value)
    list(APPEND arguments --platform-value "${name}:${type}:${value}")
  endforeach()
  execute_process(
    COMMAND "${PYTHON}" "${SOURCE_DIR}/scripts/module_package.py" --name "${image}"
            --file-guid 9857B282-C40D-4048-913E-0679450410F0 --version 0
            --guid-header "${SOURCE_DIR}/probe/Settings.h" --guid-name SettingsProtocolGuid
            --image "${WORK_DIR}/${image}.efi" --map "${WORK_DIR}/${image}.map"
            --table-symbol ProbeTable --table-value "${table}"
            --package-guid 2339BB40-4BD9-419E-8B8D-0B06EF825E7B
            --token-space gHidProbeTokenSpaceGuid=2FE224C4-FF0A-4032-8B3D-0C4599B857DB
            --pcd-name PcdProbeTable ${arguments} --out-dir "${WORK_DIR}/package"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
    set(${out}_WHY "${output}" PARENT_SCOPE)
  endif()
endfunction()

foreach(image IN ITEMS HidProbeDxe HidProbeDxe-debug)
  holds(${image} "${configured}" has_configured)
  if(NOT has_configured)
    message(SEND_ERROR "${image}.efi does not hold the configured platform values: ${has_configured_WHY}")
  endif()
endforeach()
holds(HidProbeDxe-reference "${defaults}" has_defaults)
holds(HidProbeDxe-reference "${configured}" has_configured)
if(NOT has_defaults OR has_configured)
  message(SEND_ERROR "HidProbeDxe-reference.efi does not keep the default platform values: ${has_defaults_WHY}")
endif()
