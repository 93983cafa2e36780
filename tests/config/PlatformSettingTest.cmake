# SPDX-License-Identifier: BSD-2-Clause-Patent
# The platform settings (HIDPROBE_ECAM_BASE, ..., the counts or the I2C clock
# they are computed from) and the release folder's tool that writes them as a
# platform description's lines (PlatformPcd.cmake): each bad value is refused
# by both with one message that names it and the rule, each good one gives
# both the same values, the clock gives the counts the formula gives, and the
# project's own configure step stops on a bad value. The tool is made as the
# build makes it, for a release of the default values, so that the cases hold
# whatever the build's settings; the build's own (PCD_TOOL) runs a case that
# does not depend on them.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<scratch> -DPCD_TOOL=<PlatformPcd.cmake>
#         -P PlatformSettingTest.cmake
function(fail message)
  message(SEND_ERROR "${message}")
endfunction()
include("${CMAKE_CURRENT_LIST_DIR}/ConfigureRefusal.cmake")
include("${SOURCE_DIR}/cmake/PlatformChecks.cmake")

file(MAKE_DIRECTORY "${WORK_DIR}")
set(HIDPROBE_MODULE_NAME HidProbeDxe)
set(HIDPROBE_TOKEN_SPACE gHidProbeTokenSpaceGuid)
hidprobe_default_platform_values(HIDPROBE_BUILT_PLATFORM_VALUES)
set(HIDPROBE_BUILT_FS_SPKLEN ${HIDPROBE_DEFAULT_FS_SPKLEN})
set(tool "${WORK_DIR}/release/PlatformPcd.cmake")
configure_file("${SOURCE_DIR}/cmake/PlatformPcd.cmake.in" "${tool}" @ONLY)
configure_file("${SOURCE_DIR}/cmake/PlatformChecks.cmake" "${WORK_DIR}/release/PlatformChecks.cmake" COPYONLY)
configure_file("${SOURCE_DIR}/cmake/ProbeTable.cmake" "${WORK_DIR}/release/ProbeTable.cmake" COPYONLY)

# `settings` is a list of NAME=VALUE, the names without HIDPROBE_, given to
# `side`: the build's checks (CheckPlatformValues.cmake, with HIDPROBE_ before
# each name) or the release folder's tool. Returns the exit status, what was
# printed and the errors with white space folded.
function(run_side side settings result_var output_var error_var)
  set(prefix "")
  set(script "${tool}")
  if(side STREQUAL "build")
    set(prefix HIDPROBE_)
    set(script "${CMAKE_CURRENT_LIST_DIR}/CheckPlatformValues.cmake")
  endif()
  set(definitions "")
  foreach(setting IN LISTS settings)
    list(APPEND definitions "-D${prefix}${setting}")
  endforeach()
  execute_process(COMMAND "${CMAKE_COMMAND}" ${definitions} -P "${script}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
  set(${error_var} "${error}" PARENT_SCOPE)
endfunction()
# Refused by both, each message holding `expected` with @P@ as the names'
# prefix (HIDPROBE_ in the build, none in the tool).
function(expect_bad settings expected)
  foreach(side IN ITEMS build tool)
    set(prefix "")
    if(side STREQUAL "build")
      set(prefix HIDPROBE_)
    endif()
    string(REPLACE "@P@" "${prefix}" message "${expected}")
    run_side(${side} "${settings}" result output error)
    string(FIND "${error}" "${message}" at)
    if(result EQUAL 0)
      fail("the ${side} accepted \"${settings}\": ${output}")
    elseif(at EQUAL -1)
      fail("the ${side}: \"${settings}\": the message does not say '${message}': ${error}")
    endif()
  endforeach()
endfunction()

# Accepted by both: the tool prints exactly the lines `lines` (NAME=VALUE,
# the image's names), and the build gives them among its values.
function(expect_good settings lines)
  run_side(tool "${settings}" result output error)
  set(expected "")
  foreach(line IN LISTS lines)
    string(REPLACE "=" "|" line "${line}")
    string(APPEND expected "gHidProbeTokenSpaceGuid.Pcd${line}\n")
  endforeach()
  if(NOT result EQUAL 0 OR NOT output STREQUAL expected)
    fail("the tool: \"${settings}\" gave\n${output}${error}\nnot\n${expected}")
  endif()
  run_side(build "${settings}" result output error)
  foreach(line IN LISTS lines)
    string(FIND "${output}" "${line}\n" at)
    if(NOT result EQUAL 0 OR at EQUAL -1)
      fail("the build: \"${settings}\" does not give ${line}: ${output}${error}")
    endif()
  endforeach()
endfunction()

# ECAM: a power of two from 1 MiB to 256 MiB, from a base aligned to it, not
# 0, below 2^36, clear of the mirror area and the probe window.
expect_good("ECAM_BASE=0xB0000000;PM_TIMER_PORT=0x608" "EcamBase=0xB0000000;PmTimerPort=0x0608")
expect_good("ECAM_BASE=0xFE100000;ECAM_SIZE=0x100000" "EcamBase=0xFE100000;EcamSize=0x00100000")
expect_good("ECAM_BASE=0xFF0000000;ECAM_SIZE=0x10000000" "EcamBase=0xFF0000000;EcamSize=0x10000000")
expect_good("ECAM_BASE=3758096384" "EcamBase=0xE0000000")
foreach(size IN ITEMS 0 0x80000 0x180000 0x20000000)
  expect_bad("ECAM_SIZE=${size}" "is not a power of two from 1 MiB (0x00100000) to 256 MiB (0x10000000)")
endforeach()
expect_bad("ECAM_BASE=0" "@P@ECAM_BASE is 0")
expect_bad("ECAM_BASE=0xB8000000" "@P@ECAM_BASE 0xB8000000 is not aligned to the ECAM size 0x10000000 (@P@ECAM_SIZE)")
expect_bad("ECAM_BASE=0x1000000000" "ECAM [0x1000000000, 0x1010000000) reaches past 2^36")
expect_bad("ECAM_BASE=0xFE000000;ECAM_SIZE=0x100000"
           "ECAM [0xFE000000, 0xFE100000) (@P@ECAM_BASE, @P@ECAM_SIZE) overlaps the mirror area [0xFE020000, 0xFE030000) (@P@MIRROR_AREA_BASE)")
expect_bad("ECAM_BASE=0xF0000000"
           "ECAM [0xF0000000, 0x100000000) (@P@ECAM_BASE, @P@ECAM_SIZE) overlaps the mirror area")
expect_bad("ECAM_BASE=0xFE600000;ECAM_SIZE=0x100000;MIRROR_AREA_BASE=none"
           "the probe window [0xFE600000, 0xFE601000) (@P@PROBE_BAR_ADDRESS) lies in ECAM [0xFE600000, 0xFE700000)")
expect_bad("ECAM_BASE=0xC000000G" "@P@ECAM_BASE \"0xC000000G\" is not a number")
expect_bad("ECAM_BASE=-1" "@P@ECAM_BASE \"-1\" is not a number")
expect_bad("ECAM_BASE=0x10000000000000000" "@P@ECAM_BASE 0x10000000000000000 is too large")

# The PM timer's port: a dword-aligned port of I/O space, not 0.
expect_good("PM_TIMER_PORT=0xFFFC" "PmTimerPort=0xFFFC")
expect_bad("PM_TIMER_PORT=0" "@P@PM_TIMER_PORT is 0")
expect_bad("PM_TIMER_PORT=0x10000" "@P@PM_TIMER_PORT 0x10000 is past the last I/O port, 0xFFFF")
expect_bad("PM_TIMER_PORT=0x1806" "@P@PM_TIMER_PORT 0x1806 is not dword-aligned")

# The mirror area: none, or 64 KiB-aligned from 0x10000000 on, below 4 GiB.
expect_good("MIRROR_AREA_BASE=none" "MirrorAreaBase=0x00000000")
expect_good("MIRROR_AREA_BASE=0x10000000" "MirrorAreaBase=0x10000000")
expect_bad("MIRROR_AREA_BASE=0" "@P@MIRROR_AREA_BASE 0 is below 0x10000000: a platform without mirrors says none")
expect_bad("MIRROR_AREA_BASE=0xFE021000" "@P@MIRROR_AREA_BASE 0xFE021000 is not 64 KiB-aligned")
expect_bad("MIRROR_AREA_BASE=0x0FFF0000" "@P@MIRROR_AREA_BASE 0x0FFF0000 is below 0x10000000")
expect_bad("MIRROR_AREA_BASE=0x100000000" "@P@MIRROR_AREA_BASE 0x100000000 is past 4 GiB")
expect_bad("MIRROR_AREA_BASE=0xC0010000" "overlaps the mirror area [0xC0010000, 0xC0020000) (@P@MIRROR_AREA_BASE)")

# The probe window: 4 KiB-aligned, not 0, outside ECAM and the mirror area.
expect_good("PROBE_BAR_ADDRESS=0xFE030000" "ProbeBarAddress=0xFE030000")
expect_good("PROBE_BAR_ADDRESS=0xFFFFF000" "ProbeBarAddress=0xFFFFF000")
expect_bad("PROBE_BAR_ADDRESS=0" "@P@PROBE_BAR_ADDRESS is 0")
expect_bad("PROBE_BAR_ADDRESS=0xFE600800" "@P@PROBE_BAR_ADDRESS 0xFE600800 is not 4 KiB-aligned")
expect_bad("PROBE_BAR_ADDRESS=0x100000000" "@P@PROBE_BAR_ADDRESS 0x100000000 is past 4 GiB")
expect_bad("PROBE_BAR_ADDRESS=0xCFFFF000"
           "the probe window [0xCFFFF000, 0xD0000000) (@P@PROBE_BAR_ADDRESS) lies in ECAM [0xC0000000, 0xD0000000)")
expect_bad("PROBE_BAR_ADDRESS=0xFE02F000"
           "the probe window [0xFE02F000, 0xFE030000) (@P@PROBE_BAR_ADDRESS) lies in the mirror area [0xFE020000, 0xFE030000)")
expect_good("PROBE_BAR_ADDRESS=0xFE02F000;MIRROR_AREA_BASE=none" "MirrorAreaBase=0x00000000;ProbeBarAddress=0xFE02F000")

# The counts the controller takes: a high count above IC_FS_SPKLEN + 5, a low
# count above IC_FS_SPKLEN + 7, 16 bits each; the SDA hold's transmit hold
# from 1 to the low period less 2 clocks, its receive hold no more, and
# nothing in the reserved bits 31:24.
expect_good("FS_SCL_HCNT=11;FS_SCL_LCNT=13;SDA_HOLD=0x000C000C"
            "FsSclHighCount=0x000B;FsSclLowCount=0x000D;SdaHold=0x000C000C")
expect_good("FS_SCL_HCNT=7;FS_SCL_LCNT=9;FS_SPKLEN=1;SDA_HOLD=1" "FsSclHighCount=0x0007;FsSclLowCount=0x0009;SdaHold=0x00000001")
expect_good("FS_SCL_HCNT=0xFFFF;FS_SCL_LCNT=0xFFFF" "FsSclHighCount=0xFFFF;FsSclLowCount=0xFFFF")
expect_bad("FS_SCL_HCNT=10" "@P@FS_SCL_HCNT 0x000A is not a count from 11 to 0xFFFF")
expect_bad("FS_SCL_HCNT=6;FS_SPKLEN=1" "@P@FS_SCL_HCNT 0x0006 is not a count from 7 to 0xFFFF")
expect_bad("FS_SCL_HCNT=0x10000" "@P@FS_SCL_HCNT 0x10000 is not a count from 11 to 0xFFFF")
expect_bad("FS_SCL_LCNT=12;SDA_HOLD=1" "@P@FS_SCL_LCNT 0x000C is not a count from 13 to 0xFFFF")
expect_bad("SDA_HOLD=0x01002C002C" "@P@SDA_HOLD 0x1002C002C sets bits above 23")
expect_bad("SDA_HOLD=0x2C002C00" "@P@SDA_HOLD 0x2C002C00 sets bits above 23: IC_SDA_HOLD reserves bits 31:24")
expect_bad("SDA_HOLD=0x002C0000" "its transmit hold (bits 15:0) of 0 clocks is not from 1")
expect_bad("SDA_HOLD=0x002C00CF"
           "its transmit hold (bits 15:0) of 207 clocks is not from 1 to the SCL low period (@P@FS_SCL_LCNT 0x00CF + 1 clocks) less 2, 206 clocks")
expect_bad("FS_SCL_LCNT=0x20" "@P@SDA_HOLD 0x002C002C: its transmit hold (bits 15:0) of 44 clocks is not from 1")
expect_bad("SDA_HOLD=0x00CF0001" "its receive hold (bits 23:16) of 207 clocks is above")
expect_bad("FS_SPKLEN=0" "@P@FS_SPKLEN 0 is not from 1 to 255")
expect_bad("FS_SPKLEN=256" "@P@FS_SPKLEN 256 is not from 1 to 255")

# The counts from the controllers' clock: the period the fewest whole clocks
# not faster than SCL_HZ, shared 6 to 13 between high (HCNT + IC_FS_SPKLEN + 7
# clocks) and low (LCNT + 1), and the SDA hold 440 ns.
expect_good("I2C_CLOCK_HZ=100000000"
            "FsSclHighCount=0x0043;FsSclLowCount=0x00AA;SdaHold=0x002C002C")
expect_good("I2C_CLOCK_HZ=133000000;SCL_HZ=400000"
            "FsSclHighCount=0x005E;FsSclLowCount=0x00E2;SdaHold=0x003B003B")
expect_good("I2C_CLOCK_HZ=216000000" "FsSclHighCount=0x009F;FsSclLowCount=0x0170;SdaHold=0x005F005F")
expect_good("I2C_CLOCK_HZ=100000000;SCL_HZ=100000" "FsSclHighCount=0x0130;FsSclLowCount=0x02AB;SdaHold=0x002C002C")
# A spike length of 1 gives the high period 4 more clocks of its count.
expect_good("I2C_CLOCK_HZ=100000000;FS_SPKLEN=1" "FsSclHighCount=0x0047;FsSclLowCount=0x00AA;SdaHold=0x002C002C")
# The receive hold is 8 bits: on a fast clock it stops at 255 clocks.
expect_good("I2C_CLOCK_HZ=1000000000;SCL_HZ=100000" "FsSclHighCount=0x0C4A;FsSclLowCount=0x1AB9;SdaHold=0x00FF01B8")
# A count given is kept, and the other takes the rest of the period.
expect_good("I2C_CLOCK_HZ=133000000;FS_SCL_HCNT=0x80" "FsSclHighCount=0x0080;FsSclLowCount=0x00C0;SdaHold=0x003B003B")
expect_good("I2C_CLOCK_HZ=133000000;SDA_HOLD=0x00100010" "FsSclHighCount=0x005E;FsSclLowCount=0x00E2;SdaHold=0x00100010")
expect_bad("I2C_CLOCK_HZ=133000000;FS_SCL_HCNT=0x10000" "@P@FS_SCL_HCNT 0x10000 is not a count from 11 to 0xFFFF")
# The least counts make a slow clock too slow for the rate.
expect_good("I2C_CLOCK_HZ=25000000" "FsSclHighCount=0x000B;FsSclLowCount=0x0027;SdaHold=0x000B000B")
expect_bad("I2C_CLOCK_HZ=10000000" "@P@I2C_CLOCK_HZ 10000000 is too slow for @P@SCL_HZ 400000")
expect_bad("I2C_CLOCK_HZ=10000000000;SCL_HZ=100000" "@P@SCL_HZ 100000 is too slow for @P@I2C_CLOCK_HZ 10000000000")
expect_bad("I2C_CLOCK_HZ=0" "@P@I2C_CLOCK_HZ is 0")
expect_bad("I2C_CLOCK_HZ=133MHz" "@P@I2C_CLOCK_HZ \"133MHz\" is not a number")
expect_bad("I2C_CLOCK_HZ=100000000;SCL_HZ=400001" "@P@SCL_HZ 400001 is not a rate from 100000")
expect_bad("I2C_CLOCK_HZ=100000000;SCL_HZ=99999" "@P@SCL_HZ 99999 is not a rate from 100000")
expect_bad("SCL_HZ=100000" "@P@SCL_HZ 100000 is given without @P@I2C_CLOCK_HZ")
expect_bad("I2C_CLOCK_HZ=100000000;SCL_HZ=100000;FS_SCL_HCNT=0x43;FS_SCL_LCNT=0xAA"
           "@P@SCL_HZ 100000 is given with both @P@FS_SCL_HCNT and @P@FS_SCL_LCNT")
# Counts given with the clock stay within fast mode on it: today's counts,
# 303 kHz at 100 MHz, run past 400 kHz at 133 MHz.
expect_good("I2C_CLOCK_HZ=100000000;FS_SCL_HCNT=0x6E;FS_SCL_LCNT=0xCF"
            "FsSclHighCount=0x006E;FsSclLowCount=0x00CF;SdaHold=0x002C002C")
expect_bad("I2C_CLOCK_HZ=133000000;FS_SCL_HCNT=0x6E;FS_SCL_LCNT=0xCF"
           "@P@FS_SCL_HCNT 0x006E and @P@FS_SCL_LCNT 0x00CF on a 133000000 Hz clock (@P@I2C_CLOCK_HZ) give SCL 403.030 kHz, past fast mode's 400 kHz")
expect_bad("I2C_CLOCK_HZ=100000000;FS_SCL_HCNT=0x100;FS_SCL_LCNT=0x7F;SDA_HOLD=1"
           "give SCL a low period of 1.280 us, shorter than fast mode's 1.3 us")
expect_bad("I2C_CLOCK_HZ=100000000;FS_SCL_HCNT=0x2F;FS_SCL_LCNT=0x100"
           "give SCL a high period of 0.590 us, shorter than fast mode's 0.6 us")

# The tool names what it cannot take, and wants a value.
run_side(tool "ECAM_BASSE=0xB0000000" result output error)
if(result EQUAL 0 OR NOT error MATCHES "ECAM_BASSE: no value of this tool has that name; the names are: ECAM_BASE ")
  fail("the tool took a name that is none: ${output}${error}")
endif()
run_side(tool "" result output error)
if(result EQUAL 0 OR NOT error MATCHES "name a value to set")
  fail("the tool ran with no value: ${output}${error}")
endif()
# It says what the counts make of the clock, apart from its lines.
run_side(tool "I2C_CLOCK_HZ=133000000" result output error)
if(NOT error MATCHES "SCL 399.399 kHz on a 133000000 Hz controller clock: high 106 clocks \\(0.797 us\\), low 227 clocks \\(1.707 us\\)")
  fail("the tool did not describe the bus of a 133 MHz clock: ${error}")
endif()
# The release folder's own tool computes the same counts.
set(tool "${PCD_TOOL}")
expect_good("I2C_CLOCK_HZ=133000000;FS_SPKLEN=5" "FsSclHighCount=0x005E;FsSclLowCount=0x00E2;SdaHold=0x003B003B")

# The project's configure step itself stops on a bad value.
expect_configure_refusal("-DHIDPROBE_PM_TIMER_PORT=0x1806" "HIDPROBE_PM_TIMER_PORT 0x1806 is not dword-aligned")
file(REMOVE_RECURSE "${WORK_DIR}")
