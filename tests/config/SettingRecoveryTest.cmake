# SPDX-License-Identifier: BSD-2-Clause-Patent
# A refused setting leaves the build as it was. The project is configured as
# a user does it (`make PROBE_TABLE=...`, `make CMAKE_FLAGS=-D...`) in a
# scratch build directory: a good table, then a bad value of each setting,
# which stops the configure step with a message that says what the build
# keeps and how to go back; the build still builds the table it had; and
# `default` goes back to the defaults.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -P SettingRecoveryTest.cmake
function(fail message)
  message(SEND_ERROR "${message}")
endfunction()

set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# Runs `make configure <argument>` in the project with BUILD=<scratch>;
# returns the exit status and all it printed, with runs of white space made
# one space. (One argument, quoted, so that a table's ';' stays in it.)
function(configure_in_project argument result_var output_var)
  execute_process(COMMAND make --no-print-directory -C "${SOURCE_DIR}" "BUILD=${build}" configure "${argument}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

function(expect_said what output expected)
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    fail("${what}: the configure step did not say '${expected}': ${output}")
  endif()
endfunction()

# The build keeps building with the table it had: its generated table is the
# one of that setting, and it compiles.
function(expect_table_builds what setting)
  file(READ "${build}/generated/HidProbeDxe-ProbeTable.cpp" table)
  string(FIND "${table}" "from the probe table setting \"${setting}\"" at)
  if(at EQUAL -1)
    fail("${what}: the build's table is not \"${setting}\":\n${table}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target hidprobe_table_HidProbeDxe
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    fail("${what}: the build no longer builds:\n${output}")
  endif()
endfunction()

set(table "1:0x10:0x0001;4:0x2C:0x0020")
set(guid "9857B282-C40D-4048-913E-0679450410F0")
# The budget's default moves with the image; the test is about what the build
# keeps, not about the figure.
include("${SOURCE_DIR}/cmake/ModulePackage.cmake")
set(budget "${HIDPROBE_DEFAULT_IMAGE_SIZE_BUDGET}")
configure_in_project("PROBE_TABLE=${table}" result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring with a good table failed: ${output}")
endif()
expect_said("a good table" "${output}" "HIDPROBE_PROBE_TABLE: ${table} --")
expect_said("a good table" "${output}"
            "entry 1: I2C controller 1, target address 0x10, HID descriptor register 0x0001")
expect_said("a good table" "${output}"
            "entry 2: I2C controller 4, target address 0x2C, HID descriptor register 0x0020")
expect_said("a good table" "${output}" "HIDPROBE_FILE_GUID: ${guid} (the default)")
expect_table_builds("a good table" "${table}")
# A release folder made with these settings: refusals keep it, and a configure
# step that changes a setting removes it before anything is built.
set(release "${build}/dist/HidProbeDxe/SHA256SUMS")
file(WRITE "${release}" "made with ${table}\n")

# `make <argument>` is refused with `message`, keeps `kept` and names `reset`;
# the build goes on with what it had.
function(expect_refused argument message kept reset)
  configure_in_project("${argument}" result output)
  if(result EQUAL 0)
    fail("make ${argument} was accepted: ${output}")
    return()
  endif()
  expect_said("make ${argument}" "${output}" "${message}")
  expect_said("make ${argument}" "${output}" "Nothing was changed: the build keeps ${kept} and builds as before")
  expect_said("make ${argument}" "${output}" "To go back to the default: ${reset}")
  expect_table_builds("after make ${argument}" "${table}")
endfunction()

expect_refused("PROBE_TABLE=8:0x10:0x0001" "probe table entry \"8:0x10:0x0001\": controller index 8 is above 7"
               "HIDPROBE_PROBE_TABLE \"${table}\"" "make PROBE_TABLE=default")
expect_refused("PROBE_TABLE=" "probe table is empty"
               "HIDPROBE_PROBE_TABLE \"${table}\"" "make PROBE_TABLE=default")
expect_refused("CMAKE_FLAGS=-DHIDPROBE_FILE_GUID=bad" "HIDPROBE_FILE_GUID \"bad\" is not a GUID"
               "HIDPROBE_FILE_GUID \"${guid}\" (the default)" "make CMAKE_FLAGS=-DHIDPROBE_FILE_GUID=default")
expect_refused("CMAKE_FLAGS=-DHIDPROBE_IMAGE_SIZE_BUDGET=5KiB"
               "HIDPROBE_IMAGE_SIZE_BUDGET \"5KiB\" is not a number of bytes"
               "HIDPROBE_IMAGE_SIZE_BUDGET \"${budget}\" (the default)"
               "make CMAKE_FLAGS=-DHIDPROBE_IMAGE_SIZE_BUDGET=default")

# A misspelt name is no setting: refused with the names of the settings, and
# forgotten, so that the next configure step does not meet it again.
configure_in_project("CMAKE_FLAGS=-DHIDPROBE_DEBUG_PROT=uart:0x3F8" result output)
if(result EQUAL 0)
  fail("make CMAKE_FLAGS=-DHIDPROBE_DEBUG_PROT=uart:0x3F8 was accepted: ${output}")
endif()
expect_said("a misspelt setting" "${output}" "HIDPROBE_DEBUG_PROT: no setting of this build has that name")
expect_said("a misspelt setting" "${output}" "The settings are: HIDPROBE_PROBE_TABLE HIDPROBE_PROBE_TABLE_SLOTS")
expect_said("a misspelt setting" "${output}" "HIDPROBE_DEBUG_PORT")
expect_table_builds("after a misspelt setting" "${table}")

# After all of them the next configure step is the last good one again.
configure_in_project(CMAKE_FLAGS=-Wno-dev result output)
if(NOT result EQUAL 0)
  fail("configuring again after the refusals failed: ${output}")
endif()
expect_said("configuring again" "${output}" "HIDPROBE_PROBE_TABLE: ${table} --")
expect_said("configuring again" "${output}" "HIDPROBE_FILE_GUID: ${guid} (the default)")
expect_said("configuring again" "${output}" "HIDPROBE_IMAGE_SIZE_BUDGET: ${budget} (the default)")
if(NOT EXISTS "${release}")
  fail("a configure step that changed no setting removed the release folder")
endif()

# `default` goes back to the default table.
configure_in_project(PROBE_TABLE=default result output)
expect_said("make PROBE_TABLE=default" "${output}" "HIDPROBE_PROBE_TABLE: 1:0x10:0x0001 (the default)")
expect_table_builds("make PROBE_TABLE=default" "1:0x10:0x0001")
if(EXISTS "${release}")
  fail("the release folder made with the table \"${table}\" outlived make PROBE_TABLE=default")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
