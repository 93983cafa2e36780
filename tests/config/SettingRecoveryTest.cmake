# SPDX-License-Identifier: BSD-2-Clause-Patent
# A refused setting leaves the build as it was. The project is configured as
# a user does it (`make PROBE_TABLE=...`, `make CMAKE_FLAGS=-D...`) in a
# scratch build directory: a good table, then a bad value of each setting,
# which stops the configure step with a message that says what the build
# keeps and how to go back; the build still builds the table it had; and
# `default` goes back to the defaults. The same for the platform values, which
# are checked together.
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

# The platform values: the release's values source holds what the settings
# give, the test variants' the defaults, and the host build of the release's
# table and values compiles.
function(expect_values what expected)
  file(READ "${build}/generated/configured/PlatformValues.cpp" configured)
  file(READ "${build}/generated/default/PlatformValues.cpp" defaults)
  foreach(definition IN LISTS expected)
    string(FIND "${configured}" " ${definition};" at)
    if(at EQUAL -1)
      fail("${what}: the release's platform values do not define ${definition}:\n${configured}")
    endif()
  endforeach()
  foreach(definition IN ITEMS "EcamBase = 0xC0000000" "FsSclHighCount = 0x006E")
    string(FIND "${defaults}" " ${definition};" at)
    if(at EQUAL -1)
      fail("${what}: the test variants' platform values are not the defaults:\n${defaults}")
    endif()
  endforeach()
  expect_table_builds("${what}" "1:0x10:0x0001")
endfunction()

# Applied, and each said with where it came from: given, the default, or
# computed from the clock.
configure_in_project("CMAKE_FLAGS=-DHIDPROBE_ECAM_BASE=0xB0000000 -DHIDPROBE_I2C_CLOCK_HZ=133000000" result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring with good platform settings failed: ${output}")
endif()
expect_said("good platform settings" "${output}" "HIDPROBE_ECAM_BASE: 0xB0000000 --")
expect_said("good platform settings" "${output}" "HIDPROBE_PM_TIMER_PORT: 0x1808 (the default)")
expect_said("good platform settings" "${output}" "HIDPROBE_I2C_CLOCK_HZ: 133000000 --")
expect_said("good platform settings" "${output}" "HIDPROBE_FS_SCL_HCNT: 0x005E (from HIDPROBE_I2C_CLOCK_HZ)")
expect_said("good platform settings" "${output}" "SCL 399.399 kHz on a 133000000 Hz controller clock")
set(values "EcamBase = 0xB0000000" "FsSclHighCount = 0x005E" "FsSclLowCount = 0x00E2" "SdaHold = 0x003B003B")
expect_values("good platform settings" "${values}")

# Refused, keeping every platform setting; the message names those this step
# changed, and how to take them back.
function(expect_values_refused flags message kept reset)
  configure_in_project("CMAKE_FLAGS=${flags}" result output)
  if(result EQUAL 0)
    fail("make CMAKE_FLAGS=${flags} was accepted: ${output}")
    return()
  endif()
  expect_said("${flags}" "${output}" "${message}")
  expect_said("${flags}" "${output}" "Nothing was changed: the build keeps ${kept} and builds as before")
  expect_said("${flags}" "${output}" "To go back to the default: make CMAKE_FLAGS='${reset}'")
  expect_values("after ${flags}" "${values}")
endfunction()
expect_values_refused("-DHIDPROBE_PROBE_BAR_ADDRESS=0xB0001000"
                      "the probe window [0xB0001000, 0xB0002000) (HIDPROBE_PROBE_BAR_ADDRESS) lies in ECAM [0xB0000000, 0xC0000000)"
                      "HIDPROBE_PROBE_BAR_ADDRESS at its default"
                      "-DHIDPROBE_PROBE_BAR_ADDRESS=default")
expect_values_refused("-DHIDPROBE_ECAM_BASE=0xFE000000 -DHIDPROBE_ECAM_SIZE=0x100000"
                      "ECAM [0xFE000000, 0xFE100000) (HIDPROBE_ECAM_BASE, HIDPROBE_ECAM_SIZE) overlaps the mirror area"
                      "HIDPROBE_ECAM_BASE \"0xB0000000\", HIDPROBE_ECAM_SIZE at its default"
                      "-DHIDPROBE_ECAM_BASE=default -DHIDPROBE_ECAM_SIZE=default")
expect_values_refused("-DHIDPROBE_FS_SCL_HCNT=0x6E -DHIDPROBE_FS_SCL_LCNT=0xCF"
                      "give SCL 403.030 kHz, past fast mode's 400 kHz"
                      "HIDPROBE_FS_SCL_HCNT at its default, HIDPROBE_FS_SCL_LCNT at its default"
                      "-DHIDPROBE_FS_SCL_HCNT=default -DHIDPROBE_FS_SCL_LCNT=default")

# `default` goes back to the defaults.
configure_in_project("CMAKE_FLAGS=-DHIDPROBE_ECAM_BASE=default -DHIDPROBE_I2C_CLOCK_HZ=default" result output)
expect_said("platform settings back to default" "${output}" "HIDPROBE_ECAM_BASE: 0xC0000000 (the default)")
expect_said("platform settings back to default" "${output}" "HIDPROBE_FS_SCL_HCNT: 0x006E (the default)")
expect_values("platform settings back to default"
              "EcamBase = 0xC0000000;FsSclHighCount = 0x006E;FsSclLowCount = 0x00CF;SdaHold = 0x002C002C")
file(REMOVE_RECURSE "${WORK_DIR}")
