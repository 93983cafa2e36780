# SPDX-License-Identifier: BSD-2-Clause-Patent
# The packaging settings: the file GUIDs, the image size budget and the debug
# flavour's port are checked at configure time, and a bad value stops the
# project's configure step with a message that names the setting.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -P ModulePackageSettingTest.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/ModulePackage.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/DebugPort.cmake")

function(fail message)
  message(SEND_ERROR "${message}")
endfunction()
include("${CMAKE_CURRENT_LIST_DIR}/ConfigureRefusal.cmake")

# Runs `check(value)` in a CMake of its own, since a refusal ends the script.
function(check check value result_var error_var)
  file(WRITE "${WORK_DIR}/check.cmake"
       "include(\"${SOURCE_DIR}/cmake/ModulePackage.cmake\")\n"
       "include(\"${SOURCE_DIR}/cmake/DebugPort.cmake\")\n"
       "function(check_debug_port value)\n  hidprobe_parse_debug_port(\"\${value}\" port uart)\nendfunction()\n"
       "function(check_debug_file_guid value)\n"
       "  hidprobe_check_debug_file_guid(\"\${value}\" \"${HIDPROBE_DEFAULT_FILE_GUID}\")\nendfunction()\n"
       "${check}(\"${value}\")\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -P "${WORK_DIR}/check.cmake"
                  RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  set(${result_var} ${result} PARENT_SCOPE)
  set(${error_var} "${error}" PARENT_SCOPE)
endfunction()

function(expect_good check value)
  check(${check} "${value}" result error)
  if(NOT result EQUAL 0)
    fail("${check}: \"${value}\" was refused: ${error}")
  endif()
endfunction()

function(expect_bad check value expected)
  check(${check} "${value}" result error)
  string(FIND "${error}" "${expected}" at)
  if(result EQUAL 0)
    fail("${check}: \"${value}\" was accepted")
  elseif(at EQUAL -1)
    fail("${check}: \"${value}\": message does not say '${expected}': ${error}")
  endif()
endfunction()

file(MAKE_DIRECTORY "${WORK_DIR}")

set(form "is not a GUID of the form XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX")
expect_good(hidprobe_check_file_guid "${HIDPROBE_DEFAULT_FILE_GUID}")
expect_good(hidprobe_check_file_guid "9857b282-c40d-4048-913e-0679450410f0")
expect_bad(hidprobe_check_file_guid "" "HIDPROBE_FILE_GUID \"\" ${form}")
expect_bad(hidprobe_check_file_guid "{9857B282-C40D-4048-913E-0679450410F0}" "${form}")
expect_bad(hidprobe_check_file_guid "9857B282C40D4048913E0679450410F0" "${form}")
expect_bad(hidprobe_check_file_guid "9857B282-C40D-4048-913E-0679450410F" "${form}")
expect_bad(hidprobe_check_file_guid "9857B282-C40D-4048-913E-0679450410F00" "${form}")
expect_bad(hidprobe_check_file_guid "9857B282-C40D-4048-913E-0679450410FG" "${form}")
expect_bad(hidprobe_check_file_guid "9857B282-C40D-4048-913E-0679450410F0 " "${form}")

# The debug flavour's file GUID: a GUID, and not the release's.
expect_good(check_debug_file_guid "${HIDPROBE_DEFAULT_DEBUG_FILE_GUID}")
expect_bad(check_debug_file_guid "4C0E539B-6DAB-411B-A697" "HIDPROBE_DEBUG_FILE_GUID \"4C0E539B-6DAB-411B-A697\" ${form}")
string(TOLOWER "${HIDPROBE_DEFAULT_FILE_GUID}" release_guid)
expect_bad(check_debug_file_guid "${release_guid}" "is the release's HIDPROBE_FILE_GUID")

# The debug flavour's port: QEMU's debug console or a UART's base, as 0x hex.
foreach(case IN ITEMS "debugcon 0x402 0" "debugcon:0x402 0x402 0" "debugcon:1026 0x402 0" "uart:0x3F8 0x3f8 1"
                      "uart:0x2f8 0x2f8 1" "uart:760 0x2f8 1" "uart:0xFFF8 0xfff8 1" "debugcon:0xFFFF 0xffff 0")
  separate_arguments(case)
  list(GET case 0 setting)
  list(GET case 1 expected_port)
  list(GET case 2 expected_uart)
  hidprobe_parse_debug_port("${setting}" port uart)
  string(TOLOWER "${port}" port)
  if(NOT port STREQUAL expected_port OR NOT uart EQUAL expected_uart)
    fail("HIDPROBE_DEBUG_PORT \"${setting}\" gives port ${port}, UART ${uart}; expected ${expected_port}, ${expected_uart}")
  endif()
endforeach()
set(port_form "is neither debugcon[:PORT] (QEMU's debug console) nor uart:BASE")
expect_bad(check_debug_port "" "HIDPROBE_DEBUG_PORT \"\" ${port_form}")
expect_bad(check_debug_port "uart" "${port_form}")
expect_bad(check_debug_port "serial:0x3F8" "${port_form}")
expect_bad(check_debug_port "uart:0x3G8" "${port_form}")
expect_bad(check_debug_port "uart:-1" "${port_form}")
expect_bad(check_debug_port "uart:0xFFF9" "0xFFF9 is past the last UART's I/O base")
expect_bad(check_debug_port "debugcon:65536" "65536 is past the last I/O port")
expect_bad(check_debug_port "debugcon:0x100000000000000402" "is past the last I/O port")

expect_good(hidprobe_check_size_budget "${HIDPROBE_DEFAULT_IMAGE_SIZE_BUDGET}")
expect_bad(hidprobe_check_size_budget "0" "HIDPROBE_IMAGE_SIZE_BUDGET \"0\" is not a number of bytes")
expect_bad(hidprobe_check_size_budget "5 KiB" "is not a number of bytes")
expect_bad(hidprobe_check_size_budget "-512" "is not a number of bytes")

# The budget holds for the default table and grows by the cost of each further
# slot, 34 bytes, in units of the file alignment: one slot more takes two units
# of 32; fourteen take 476 bytes, fifteen units.
if(NOT HIDPROBE_IMAGE_FILE_ALIGNMENT EQUAL 32)
  fail("the cases below are for a file alignment of 32, not ${HIDPROBE_IMAGE_FILE_ALIGNMENT}")
endif()
foreach(case IN ITEMS "1 2432" "4 2432" "5 2496" "6 2528" "7 2560" "18 2912" "19 2944" "43 3776")
  separate_arguments(case)
  list(GET case 0 slots)
  list(GET case 1 expected)
  hidprobe_image_size_budget(2432 ${slots} budget)
  if(NOT budget EQUAL expected)
    fail("the budget for ${slots} slots is ${budget}, not ${expected}")
  endif()
endforeach()

# The project's configure step itself stops on a bad setting, with its message.
expect_configure_refusal("-DHIDPROBE_FILE_GUID=9857B282-C40D-4048-913E"
                         "HIDPROBE_FILE_GUID \"9857B282-C40D-4048-913E\" ${form}")
expect_configure_refusal("-DHIDPROBE_DEBUG_PORT=uart:0x10000" "HIDPROBE_DEBUG_PORT \"uart:0x10000\": 0x10000 is past")
file(REMOVE_RECURSE "${WORK_DIR}")
