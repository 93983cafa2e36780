# SPDX-License-Identifier: BSD-2-Clause-Patent
# The probe table setting: good settings generate the expected entries, bad
# ones stop the build with a message that names the bad entry, legal ones that
# are unlikely to be meant are warned about, and a bad setting fails the
# configure step of the project itself. The release folder's probe-table tool
# (PCD_TOOL) refuses every bad setting with the same message.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -DPCD_TOOL=<ProbeTablePcd.cmake>
#         -P ProbeTableSettingTest.cmake

set(failures 0)
function(fail message)
  message(SEND_ERROR "${message}")
endfunction()
include("${CMAKE_CURRENT_LIST_DIR}/ConfigureRefusal.cmake")

# parse(<setting> <result-var> <message-var> [-DWARN=ON] [-DSLOTS=<n>])
function(parse setting result_var output_var)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DSETTING=${setting}" "-DOUTPUT=${WORK_DIR}/table.cpp" ${ARGN}
            -P "${CMAKE_CURRENT_LIST_DIR}/ParseProbeTable.cmake"
    RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${error}" PARENT_SCOPE)
endfunction()

# The release folder's tool: the platform description's line, or a refusal.
function(pcd_value setting result_var output_var error_var)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DTABLE=${setting}" -P "${PCD_TOOL}"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
  set(${error_var} "${error}" PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY "${WORK_DIR}")

# A good setting generates a table that holds `entry` and the terminator.
function(expect_good setting entry)
  parse("${setting}" result error)
  if(NOT result EQUAL 0)
    fail("\"${setting}\" was refused: ${error}")
    return()
  endif()
  file(READ "${WORK_DIR}/table.cpp" table)
  string(FIND "${table}" "${entry}" at)
  string(FIND "${table}" "{ProbeTableEnd, 0xFF, 0x00FF, {}}" end)
  if(at EQUAL -1 OR end EQUAL -1)
    fail("\"${setting}\" generated no ${entry} with a terminator:\n${table}")
  endif()
endfunction()

# A bad setting is refused with a message that holds `expected`, by the build
# and by the release folder's tool.
function(expect_bad setting expected)
  parse("${setting}" result error)
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  string(FIND "${error}" "${expected}" at)
  if(result EQUAL 0)
    fail("\"${setting}\" was accepted")
  elseif(at EQUAL -1)
    fail("\"${setting}\": message does not say '${expected}': ${error}")
  endif()
  pcd_value("${setting}" result output error)
  string(FIND "${error}" "${expected}" at)
  if(result EQUAL 0)
    fail("the release folder's tool accepted \"${setting}\": ${output}")
  elseif(at EQUAL -1)
    fail("the release folder's tool: \"${setting}\": message does not say '${expected}': ${error}")
  endif()
endfunction()

expect_good("1:0x10:0x0001" "{1, 0x10, 0x1, {}}")
expect_good("7:127:65535" "{7, 0x7f, 0xffff, {}}")
expect_good("0:0x2C:0x20; 4:0x15:1" "{4, 0x15, 0x1, {}}")
expect_good("00:0x00:0x0" "{0, 0x0, 0x0, {}}")

expect_bad("8:0x10:0x0001" "\"8:0x10:0x0001\": controller index 8 is above 7")
expect_bad("1:0x80:0x0001" "\"1:0x80:0x0001\": target address 0x80 is above 0x7F")
expect_bad("1:0x10:0x10000" "\"1:0x10:0x10000\": descriptor register 0x10000 is above 0xFFFF")
expect_bad("1:0x10:0x1000000000" "descriptor register 0x1000000000 is too large")
expect_bad("1:0x10" "\"1:0x10\" is not CONTROLLER:ADDRESS:REGISTER")
expect_bad("1:0x10:0x1:5" "\"1:0x10:0x1:5\" is not CONTROLLER:ADDRESS:REGISTER")
expect_bad("1:ten:0x1" "target address \"ten\" is not a number")
expect_bad("-1:0x10:0x1" "controller index \"-1\" is not a number")
expect_bad("" "probe table is empty")
expect_bad("   " "probe table is empty")
# A ';' after the last entry adds none; an empty entry anywhere else is named.
expect_bad(";" "probe table is empty")
expect_bad(" ; " "probe table is empty")
expect_bad(";1:0x10:0x1" "probe table \";1:0x10:0x1\": entry 1 is empty: one ';' between entries")
expect_bad("1:0x10:0x1;;4:0x2C:0x20" "\"1:0x10:0x1;;4:0x2C:0x20\": entry 2 is empty")
expect_bad("1:0x10:0x1;;" "\"1:0x10:0x1;;\": entry 2 is empty")

# Legal settings that are unlikely to be meant build, with a warning that names
# the entry: a reserved I2C address, an entry that repeats an earlier one. The
# release folder's tool gives the same warning with its value.
function(expect_warning setting expected)
  parse("${setting}" result error -DWARN=ON)
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  string(FIND "${error}" "${expected}" at)
  if(NOT result EQUAL 0)
    fail("\"${setting}\" was refused: ${error}")
  elseif(at EQUAL -1)
    fail("\"${setting}\": no warning that says '${expected}': ${error}")
  endif()
  pcd_value("${setting}" result output error)
  string(FIND "${error}" "${expected}" at)
  if(NOT result EQUAL 0 OR NOT output MATCHES "PcdProbeTable\\|")
    fail("the release folder's tool refused \"${setting}\": ${error}")
  elseif(at EQUAL -1)
    fail("the release folder's tool: \"${setting}\": no warning that says '${expected}': ${error}")
  endif()
endfunction()

set(reserved "is one that the I2C-bus specification reserves (0x00-0x07, 0x78-0x7F)")
expect_warning("1:0x07:0x0001" "entry 1 \"1:0x07:0x0001\": target address 0x07 ${reserved}")
expect_warning("1:0x10:0x0001;0:0:1" "entry 2 \"0:0:1\": target address 0x00 ${reserved}")
expect_warning("1:0x10:0x0001;6:0x78:0x0001" "entry 2 \"6:0x78:0x0001\": target address 0x78 ${reserved}")
expect_warning("1:0x10:0x0001;4:0x2C:0x20;1:16:1" "entry 3 \"1:16:1\" repeats entry 1")

# The nearest good addresses, and the same address with another register or
# on another controller, are not warned about.
parse("1:0x08:0x0001;1:0x77:0x0001;1:0x10:0x0001;1:0x10:0x0002;2:0x10:0x0001" result error -DWARN=ON)
if(NOT result EQUAL 0 OR error MATCHES "Warning")
  fail("a table of distinct devices at good addresses was warned about: ${error}")
endif()

# The table fills its slots: unused ones hold terminators, and a table needs a
# slot for its terminator.
parse("1:0x10:0x0001" result error -DSLOTS=3)
file(READ "${WORK_DIR}/table.cpp" table)
string(REGEX MATCHALL "\\{ProbeTableEnd, 0xFF, 0x00FF, \\{\\}\\}" terminators "${table}")
list(LENGTH terminators count)
string(FIND "${table}" "const UINT8 ProbeTableSlots = 3;" slots_defined)
string(FIND "${table}" "ProbeEntry ProbeTable[3] = {" table_defined)
if(NOT result EQUAL 0 OR NOT count EQUAL 2 OR slots_defined EQUAL -1 OR table_defined EQUAL -1)
  fail("a one-entry table of 3 slots is not the entry and two terminators:\n${error}${table}")
endif()
parse("1:0x10:0x0001;2:0x10:0x0001;3:0x10:0x0001" result error -DSLOTS=3)
string(REGEX REPLACE "[ \n]+" " " error "${error}")
string(FIND "${error}" "has 3 entries, more than the 2 that a table of 3 slots holds beside its terminator" at)
if(result EQUAL 0 OR at EQUAL -1)
  fail("a table with no slot left for its terminator was not refused: ${error}")
endif()
foreach(slots IN ITEMS 1 256 four -2)
  parse("1:0x10:0x0001" result error "-DSLOTS=${slots}")
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  string(FIND "${error}" "HIDPROBE_PROBE_TABLE_SLOTS \"${slots}\" is not a number of slots from 2 to 255" at)
  if(result EQUAL 0 OR at EQUAL -1)
    fail("${slots} slots were not refused: ${error}")
  endif()
endforeach()

# A trailing ';' takes no slot: one entry still fits a table of two slots,
# and the release folder's tool writes the same value as without it.
parse("1:0x10:0x0001 ; " result error -DSLOTS=2)
file(READ "${WORK_DIR}/table.cpp" table)
string(REGEX MATCHALL "\\{ProbeTableEnd, 0xFF, 0x00FF, \\{\\}\\}" terminators "${table}")
list(LENGTH terminators count)
if(NOT result EQUAL 0 OR NOT count EQUAL 1 OR NOT table MATCHES "\\{1, 0x10, 0x1, \\{\\}\\}")
  fail("\"1:0x10:0x0001 ; \" is not one entry and its terminator in two slots:\n${error}${table}")
endif()
pcd_value("1:0x10:0x0001;4:0x2C:0x0020;" result output error)
pcd_value("1:0x10:0x0001;4:0x2C:0x0020" plain_result plain_output plain_error)
if(NOT result EQUAL 0 OR NOT output STREQUAL plain_output OR NOT plain_result EQUAL 0)
  fail("the release folder's tool: a trailing ';' changed the value:\n${output}${error}\nnot\n${plain_output}")
endif()

# The release folder's tool writes every slot of the image's table: the
# entries' bytes, then terminators (FF FF FF 00 and 30 bytes of 0).
pcd_value("1:0x10:0x0001;4:0x2C:0x0020" result output error)
string(REGEX MATCHALL "0x[0-9A-F][0-9A-F]" bytes "${output}")
list(LENGTH bytes count)
string(REGEX MATCHALL "0xFF, 0xFF, 0xFF, 0x00" terminators "${output}")
list(LENGTH terminators terminator_count)
math(EXPR slots "${count} / 34")
math(EXPR whole "${slots} * 34")
math(EXPR free "${slots} - 2")
if(NOT result EQUAL 0 OR NOT output MATCHES "^gHidProbeTokenSpaceGuid\\.PcdProbeTable\\|\\{0x01, 0x10, 0x01, 0x00, 0x00,"
   OR NOT output MATCHES ", 0x04, 0x2C, 0x20, 0x00, 0x00," OR NOT count EQUAL whole
   OR NOT terminator_count EQUAL free OR slots LESS 3)
  fail("the release folder's tool wrote no full table for two entries: ${output}${error}")
endif()

# A bad second entry is named, not the good first one.
parse("1:0x10:0x0001;9:0x10:0x0001" result error)
string(REGEX REPLACE "[ \n]+" " " error "${error}")
string(FIND "${error}" "\"9:0x10:0x0001\": controller index 9 is above 7" at)
if(result EQUAL 0 OR at EQUAL -1)
  fail("the bad second entry was not named: ${error}")
endif()

# The project's configure step itself stops on a bad table.
expect_configure_refusal("-DHIDPROBE_PROBE_TABLE=1:0x10:0x0001;3:0x99:0x0001"
                         "\"3:0x99:0x0001\": target address 0x99 is above 0x7F")
# ... and takes a trailing ';' as no entry: the table it builds with, which the
# rest of the build counts entries of as a list, is the one entry.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/configure-trailing" -G Ninja
          "-DHIDPROBE_PROBE_TABLE=1:0x10:0x0001;"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
if(NOT result EQUAL 0 OR NOT output MATCHES "HIDPROBE_PROBE_TABLE: 1:0x10:0x0001\n"
   OR NOT output MATCHES "entry 1: I2C controller 1" OR output MATCHES "entry 2:")
  fail("configuring with the table \"1:0x10:0x0001;\" did not build its one entry:\n${output}${error}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
