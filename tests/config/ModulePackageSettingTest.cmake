# The packaging settings: the file GUID and the image size budget are checked
# at configure time, and a bad value stops the project's configure step with a
# message that names the setting.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -P ModulePackageSettingTest.cmake
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/ModulePackage.cmake")

function(fail message)
  message(SEND_ERROR "${message}")
endfunction()

# Runs `check(value)` in a CMake of its own, since a refusal ends the script.
function(check check value result_var error_var)
  file(WRITE "${WORK_DIR}/check.cmake"
       "include(\"${SOURCE_DIR}/cmake/ModulePackage.cmake\")\n${check}(\"${value}\")\n")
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

expect_good(hidprobe_check_size_budget "${HIDPROBE_DEFAULT_IMAGE_SIZE_BUDGET}")
expect_bad(hidprobe_check_size_budget "0" "HIDPROBE_IMAGE_SIZE_BUDGET \"0\" is not a number of bytes")
expect_bad(hidprobe_check_size_budget "5 KiB" "is not a number of bytes")
expect_bad(hidprobe_check_size_budget "-512" "is not a number of bytes")

# The budget holds for the default table and grows by the cost of each further
# slot, 34 bytes (and up to 7 of alignment), in units of the file alignment:
# one slot more takes 41 bytes, two units of 32; fourteen take 483, sixteen.
if(NOT HIDPROBE_IMAGE_FILE_ALIGNMENT EQUAL 32)
  fail("the cases below are for a file alignment of 32, not ${HIDPROBE_IMAGE_FILE_ALIGNMENT}")
endif()
foreach(case IN ITEMS "1 2432" "4 2432" "5 2496" "6 2528" "7 2560" "18 2944" "19 2976" "43 3776")
  separate_arguments(case)
  list(GET case 0 slots)
  list(GET case 1 expected)
  hidprobe_image_size_budget(2432 ${slots} budget)
  if(NOT budget EQUAL expected)
    fail("the budget for ${slots} slots is ${budget}, not ${expected}")
  endif()
endforeach()

# The project's configure step itself stops on a bad file GUID.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/configure" -G Ninja
          "-DHIDPROBE_FILE_GUID=9857B282-C40D-4048-913E"
  RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
string(REGEX REPLACE "[ \n]+" " " error "${error}")
string(FIND "${error}" "HIDPROBE_FILE_GUID \"9857B282-C40D-4048-913E\" ${form}" at)
if(result EQUAL 0 OR at EQUAL -1)
  fail("configuring with a bad file GUID did not fail with its message: ${error}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
