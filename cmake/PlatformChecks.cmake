# SPDX-License-Identifier: BSD-2-Clause-Patent
# The platform values (include/PlatformValues.h) as a board's integrator gives
# them, checked, and the bus counts computed from the I2C controllers' input
# clock: one implementation for the build's settings (HIDPROBE_ECAM_BASE, ...)
# and for the release folder's tool (PlatformPcd.cmake, ECAM_BASE, ...), which
# refuse the same values with the same messages.
#
#   hidprobe_platform_values(<prefix> <base> <out> [SET <var>] [DESCRIBED <var>]
#                            [SPIKE_LENGTH <var>] [CLOCK_HZ <var>])
#
# reads the caller's variables <prefix>ECAM_BASE, <prefix>ECAM_SIZE,
# <prefix>PM_TIMER_PORT, <prefix>MIRROR_AREA_BASE (a number or `none`),
# <prefix>PROBE_BAR_ADDRESS, <prefix>FS_SCL_HCNT, <prefix>FS_SCL_LCNT,
# <prefix>SDA_HOLD, and the bus's <prefix>I2C_CLOCK_HZ, <prefix>SCL_HZ and
# <prefix>FS_SPKLEN (numbers in decimal or 0x hex; unset or empty: not given).
# A value not given is the one of <base> (NAME=VALUE items by the image's
# names, as HIDPROBE_PLATFORM_VALUES lists them), except the counts when the
# clock is given: those are computed from it. <out> gets every value as
# NAME=0xHEX, SET the names of those given or computed, DESCRIBED lines that
# say what the bus counts make of the clock, SPIKE_LENGTH the IC_FS_SPKLEN the
# counts were checked with, CLOCK_HZ the clock they were computed for (0:
# none). A value that fails its check stops with a message that names it
# (with <prefix>) and the rule.
include_guard(GLOBAL)
# The probe table's checks travel beside these, in the build and in the
# release folder: their refusal (a plain error where no build cache is kept)
# and their hexadecimal form are these checks' too.
include("${CMAKE_CURRENT_LIST_DIR}/ProbeTable.cmake")
# The functions keep these policies wherever they are called from: a tool run
# with cmake -P sets none, and would read a quoted word as a variable's name.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

# Name in the image (and, with Pcd before it, of its PCD), type, default, and
# the setting that gives it (HIDPROBE_ before it in the build), in the order of
# the PCDs' token numbers.
set(HIDPROBE_PLATFORM_VALUES
  "EcamBase|UINT64|0xC0000000|ECAM_BASE"
  "EcamSize|UINT32|0x10000000|ECAM_SIZE"
  "PmTimerPort|UINT16|0x1808|PM_TIMER_PORT"
  "MirrorAreaBase|UINT32|0xFE020000|MIRROR_AREA_BASE"
  "ProbeBarAddress|UINT32|0xFE600000|PROBE_BAR_ADDRESS"
  "FsSclHighCount|UINT16|0x006E|FS_SCL_HCNT"
  "FsSclLowCount|UINT16|0x00CF|FS_SCL_LCNT"
  "SdaHold|UINT32|0x002C002C|SDA_HOLD"
)
# The order the image defines them in, each after the widest: no padding
# between them in its read-only data.
set(HIDPROBE_PLATFORM_VALUE_LAYOUT
  EcamBase EcamSize MirrorAreaBase ProbeBarAddress SdaHold PmTimerPort FsSclHighCount FsSclLowCount)
# The settings of the bus that are no value of the image: the controllers'
# input clock and the SCL rate wanted of it, from which the counts are
# computed, and IC_FS_SPKLEN as it comes out of reset (the driver leaves it),
# which the SCL high time includes and the counts' least values depend on.
set(HIDPROBE_BUS_SETTINGS I2C_CLOCK_HZ SCL_HZ FS_SPKLEN)
set(HIDPROBE_DEFAULT_I2C_CLOCK_HZ none)
set(HIDPROBE_DEFAULT_SCL_HZ 400000)
set(HIDPROBE_DEFAULT_FS_SPKLEN 5)

# What the image itself refuses at run time (probe/PlatformWindows.cpp): every
# address below 2^36.
set(_HIDPROBE_ADDRESS_LIMIT 0x1000000000)
set(_HIDPROBE_ECAM_BUS_BYTES 0x100000)
set(_HIDPROBE_ECAM_MOST_BYTES 0x10000000)
set(_HIDPROBE_MIRROR_AREA_BYTES 0x10000)
set(_HIDPROBE_MIRROR_AREA_LEAST 0x10000000)
set(_HIDPROBE_WINDOW_BYTES 0x1000)

# The I2C-bus specification's fast mode: SCL at most 400 kHz, its low period
# at least 1.3 us and its high period at least 0.6 us (in units of 100 ns, so
# that the checks stay in whole numbers).
set(_HIDPROBE_FAST_MODE_HZ 400000)
set(_HIDPROBE_FAST_MODE_LOW_100NS 13)
set(_HIDPROBE_FAST_MODE_HIGH_100NS 6)
set(_HIDPROBE_SCL_LEAST_HZ 100000)
# The SDA hold the driver has always used, 44 clocks of the simulated
# controller's 100 MHz: a computed hold keeps its time on any clock.
set(_HIDPROBE_SDA_HOLD_NS 440)

# The digits a value of `type` is written with: the type's width, and for a
# UINT64 the 8 of an address below 4 GiB unless it needs more.
function(_hidprobe_type_digits type out)
  if(type STREQUAL "UINT16")
    set(${out} 4 PARENT_SCOPE)
  else()
    set(${out} 8 PARENT_SCOPE)
  endif()
endfunction()

# A number in decimal or 0x hex, or a refusal that names `setting`. Past 2^60
# it is past every value's range, before math() could overflow.
function(_hidprobe_platform_number setting text out)
  if(NOT text MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
    hidprobe_refuse_setting("${setting} \"${text}\" is not a number (decimal, or hexadecimal after 0x)")
  endif()
  string(REGEX REPLACE "^0[xX]0*" "" hex_digits "${text}")
  string(REGEX REPLACE "^0+" "" decimal_digits "${text}")
  string(LENGTH "${hex_digits}" hex_length)
  string(LENGTH "${decimal_digits}" decimal_length)
  if((text MATCHES "^0[xX]" AND hex_length GREATER 15) OR (NOT text MATCHES "^0[xX]" AND decimal_length GREATER 18))
    hidprobe_refuse_setting("${setting} ${text} is too large for any platform value")
  endif()
  math(EXPR value "${text}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# [base, base + bytes) as text.
function(_hidprobe_range base bytes out)
  math(EXPR end "${base} + ${bytes}")
  _hidprobe_hex(${base} 8 base_text)
  _hidprobe_hex(${end} 8 end_text)
  set(${out} "[${base_text}, ${end_text})" PARENT_SCOPE)
endfunction()

# Whether [a, a + a_bytes) and [b, b + b_bytes) share a byte.
function(_hidprobe_overlap a a_bytes b b_bytes out)
  math(EXPR a_end "${a} + ${a_bytes}")
  math(EXPR b_end "${b} + ${b_bytes}")
  if(a LESS b_end AND b LESS a_end)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# `thousandths` as text with three decimals and `unit`.
function(_hidprobe_thousandths thousandths unit out)
  math(EXPR whole "${thousandths} / 1000")
  math(EXPR part "${thousandths} % 1000")
  string(LENGTH "${part}" length)
  math(EXPR zero_count "3 - ${length}")
  string(REPEAT "0" ${zero_count} zeros)
  set(${out} "${whole}.${zeros}${part} ${unit}" PARENT_SCOPE)
endfunction()

# `clocks` of a `clock_hz` clock in microseconds, as text with three decimals.
function(_hidprobe_us clocks clock_hz out)
  math(EXPR ns "(${clocks} * 1000000000 + ${clock_hz} / 2) / ${clock_hz}")
  _hidprobe_thousandths(${ns} us text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The SCL rate of a period of `clocks` as kHz text with three decimals.
function(_hidprobe_khz clocks clock_hz out)
  math(EXPR hz "(${clock_hz} + ${clocks} / 2) / ${clocks}")
  _hidprobe_thousandths(${hz} kHz text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The address values, checked each and against each other.
function(_hidprobe_check_addresses p ecam_base ecam_size pm_port mirror probe)
  # ECAM decodes 1 MiB a bus, up to 256 buses, from a base aligned to its size
  # (the size of the window a platform's firmware decodes it in).
  set(size_ok FALSE)
  foreach(shift RANGE 20 28)
    math(EXPR bytes "1 << ${shift}")
    if(ecam_size EQUAL bytes)
      set(size_ok TRUE)
    endif()
  endforeach()
  _hidprobe_hex(${ecam_size} 8 size_text)
  if(NOT size_ok)
    hidprobe_refuse_setting("${p}ECAM_SIZE ${size_text} is not a power of two from 1 MiB (0x00100000) to "
                            "256 MiB (0x10000000): ECAM decodes 1 MiB for each of 1 to 256 buses")
  endif()
  _hidprobe_hex(${ecam_base} 8 base_text)
  _hidprobe_range(${ecam_base} ${ecam_size} ecam_text)
  if(ecam_base EQUAL 0)
    hidprobe_refuse_setting("${p}ECAM_BASE is 0: no platform decodes configuration space there, and the "
                            "image refuses it")
  endif()
  math(EXPR misaligned "${ecam_base} % ${ecam_size}")
  if(NOT misaligned EQUAL 0)
    hidprobe_refuse_setting("${p}ECAM_BASE ${base_text} is not aligned to the ECAM size ${size_text} "
                            "(${p}ECAM_SIZE): a platform decodes ECAM in a window aligned to its size")
  endif()
  math(EXPR ecam_end "${ecam_base} + ${ecam_size}")
  if(ecam_end GREATER _HIDPROBE_ADDRESS_LIMIT)
    hidprobe_refuse_setting("${p}ECAM_BASE ${base_text}: ECAM ${ecam_text} reaches past 2^36 (0x1000000000), "
                            "above the least physical-address width of an x86-64 processor: the image refuses it")
  endif()

  # PM_TMR is a 32-bit register in the 64 KiB of I/O space.
  _hidprobe_hex(${pm_port} 4 port_text)
  if(pm_port EQUAL 0)
    hidprobe_refuse_setting("${p}PM_TIMER_PORT is 0: no ACPI I/O block has its PM timer there")
  endif()
  if(pm_port GREATER 0xFFFF)
    hidprobe_refuse_setting("${p}PM_TIMER_PORT ${port_text} is past the last I/O port, 0xFFFF")
  endif()
  math(EXPR misaligned "${pm_port} % 4")
  if(NOT misaligned EQUAL 0)
    hidprobe_refuse_setting("${p}PM_TIMER_PORT ${port_text} is not dword-aligned: PM_TMR is a 32-bit register, "
                            "and the image refuses a port that is not a multiple of 4")
  endif()

  # The mirror area, 64 KiB from a 64 KiB boundary, is MMIO below 4 GiB and
  # above the first 256 MiB, which every board gives to RAM.
  if(NOT mirror EQUAL 0)
    _hidprobe_hex(${mirror} 8 mirror_text)
    if(mirror GREATER 0xFFFFFFFF)
      hidprobe_refuse_setting("${p}MIRROR_AREA_BASE ${mirror_text} is past 4 GiB: the mirror area lies below it")
    endif()
    math(EXPR misaligned "${mirror} % ${_HIDPROBE_MIRROR_AREA_BYTES}")
    if(NOT misaligned EQUAL 0)
      hidprobe_refuse_setting("${p}MIRROR_AREA_BASE ${mirror_text} is not 64 KiB-aligned")
    endif()
    if(mirror LESS _HIDPROBE_MIRROR_AREA_LEAST)
      hidprobe_refuse_setting("${p}MIRROR_AREA_BASE ${mirror_text} is below 0x10000000: the first 256 MiB are "
                              "RAM on every board, and the mirror area is MMIO (none: the platform has no mirrors)")
    endif()
    _hidprobe_range(${mirror} ${_HIDPROBE_MIRROR_AREA_BYTES} mirror_range)
    _hidprobe_overlap(${ecam_base} ${ecam_size} ${mirror} ${_HIDPROBE_MIRROR_AREA_BYTES} overlaps)
    if(overlaps)
      hidprobe_refuse_setting("ECAM ${ecam_text} (${p}ECAM_BASE, ${p}ECAM_SIZE) overlaps the mirror area "
                              "${mirror_range} (${p}MIRROR_AREA_BASE): a mirror read would be a configuration access")
    endif()
  endif()

  # The probe window: one register window, which must be MMIO space that
  # nothing else decodes.
  _hidprobe_hex(${probe} 8 probe_text)
  if(probe EQUAL 0)
    hidprobe_refuse_setting("${p}PROBE_BAR_ADDRESS is 0: BAR0 0 is an unassigned BAR, and the image refuses "
                            "a register window there")
  endif()
  if(probe GREATER 0xFFFFF000)
    hidprobe_refuse_setting("${p}PROBE_BAR_ADDRESS ${probe_text} is past 4 GiB: the driver writes it as BAR0's "
                            "lower half, the upper half 0")
  endif()
  math(EXPR misaligned "${probe} % ${_HIDPROBE_WINDOW_BYTES}")
  if(NOT misaligned EQUAL 0)
    hidprobe_refuse_setting("${p}PROBE_BAR_ADDRESS ${probe_text} is not 4 KiB-aligned: BAR0 of the controller's "
                            "4 KiB register window takes only such an address")
  endif()
  _hidprobe_range(${probe} ${_HIDPROBE_WINDOW_BYTES} probe_range)
  _hidprobe_overlap(${ecam_base} ${ecam_size} ${probe} ${_HIDPROBE_WINDOW_BYTES} overlaps)
  if(overlaps)
    hidprobe_refuse_setting("the probe window ${probe_range} (${p}PROBE_BAR_ADDRESS) lies in ECAM ${ecam_text} "
                            "(${p}ECAM_BASE, ${p}ECAM_SIZE): its registers would be configuration space")
  endif()
  if(NOT mirror EQUAL 0)
    _hidprobe_overlap(${mirror} ${_HIDPROBE_MIRROR_AREA_BYTES} ${probe} ${_HIDPROBE_WINDOW_BYTES} overlaps)
    if(overlaps)
      hidprobe_refuse_setting("the probe window ${probe_range} (${p}PROBE_BAR_ADDRESS) lies in the mirror area "
                              "${mirror_range} (${p}MIRROR_AREA_BASE)")
    endif()
  endif()
endfunction()

# The counts the controller takes as programmed. The DesignWare I2C
# controller's register descriptions (DW_apb_i2c, as the public data sheets
# of the parts that carry it reproduce them, for example the RP2040 data
# sheet's I2C chapter and the Arria 10 and Stratix 10 HPS technical reference
# manuals, "Minimum High and Low Counts"): IC_FS_SCL_HCNT is at least 6 and
# IC_FS_SCL_LCNT at least 8, and a lower value written is raised to that;
# more strictly, with spike suppression, HCNT must be larger than
# IC_FS_SPKLEN + 5 and LCNT larger than IC_FS_SPKLEN + 7 (both 16 bits), which
# with IC_FS_SPKLEN at least 1 lies above 6 and 8.
# IC_SDA_HOLD holds the transmit hold in bits 15:0 and the receive hold in
# bits 23:16 (bits 31:24 reserved); the transmit hold must be more than the
# master's least hold of one clock to be kept, and cannot exceed the SCL low
# period less 2 clocks (N_SCL_LOW - 2, where the low period is LCNT + 1
# clocks). The data sheets give no rule for the receive hold but that it
# depends on the counts: it is held to the same bound.
function(_hidprobe_check_counts p hcnt lcnt hold spklen)
  math(EXPR hcnt_least "${spklen} + 6")
  math(EXPR lcnt_least "${spklen} + 8")
  _hidprobe_hex(${hcnt} 4 hcnt_text)
  _hidprobe_hex(${lcnt} 4 lcnt_text)
  if(hcnt LESS hcnt_least OR hcnt GREATER 0xFFFF)
    hidprobe_refuse_setting("${p}FS_SCL_HCNT ${hcnt_text} is not a count from ${hcnt_least} to 0xFFFF: the "
                            "controller takes a high count above IC_FS_SPKLEN + 5 (IC_FS_SPKLEN ${spklen}, "
                            "${p}FS_SPKLEN) in its 16 bits")
  endif()
  if(lcnt LESS lcnt_least OR lcnt GREATER 0xFFFF)
    hidprobe_refuse_setting("${p}FS_SCL_LCNT ${lcnt_text} is not a count from ${lcnt_least} to 0xFFFF: the "
                            "controller takes a low count above IC_FS_SPKLEN + 7 (IC_FS_SPKLEN ${spklen}, "
                            "${p}FS_SPKLEN) in its 16 bits")
  endif()
  _hidprobe_hex(${hold} 8 hold_text)
  if(hold GREATER 0xFFFFFF)
    hidprobe_refuse_setting("${p}SDA_HOLD ${hold_text} sets bits above 23: IC_SDA_HOLD reserves bits 31:24")
  endif()
  math(EXPR tx "${hold} & 0xFFFF")
  math(EXPR rx "(${hold} >> 16) & 0xFF")
  math(EXPR most "${lcnt} - 1")
  set(bound "the SCL low period (${p}FS_SCL_LCNT ${lcnt_text} + 1 clocks) less 2, ${most} clocks")
  if(tx LESS 1 OR tx GREATER most)
    hidprobe_refuse_setting("${p}SDA_HOLD ${hold_text}: its transmit hold (bits 15:0) of ${tx} clocks is not "
                            "from 1 to ${bound}")
  endif()
  if(rx GREATER most)
    hidprobe_refuse_setting("${p}SDA_HOLD ${hold_text}: its receive hold (bits 23:16) of ${rx} clocks is above "
                            "${bound}")
  endif()
endfunction()

# The counts for an SCL rate of `scl_hz` on a `clock_hz` controller clock, from
# the controller's timing (the register descriptions above): SCL is high for
# HCNT + IC_FS_SPKLEN + 7 clocks and low for LCNT + 1. The period is the
# fewest whole clocks that are not faster than asked, ceil(clock / rate), so
# the rate is at most the one asked, its period longer by less than a clock.
# The period is shared between high and low as fast mode's least high and low
# times share theirs (0.6 us to 1.3 us, 6 to 13), so that both keep the same
# margin; each is at least its fast-mode time and the counts' least. A count
# given in `hcnt` or `lcnt` (not empty) is kept, and the other takes the rest
# of the period. The SDA hold keeps its 440 ns, within its limits (above).
# Sets <out>_HCNT, <out>_LCNT and <out>_HOLD.
function(_hidprobe_compute_counts p clock_hz scl_hz spklen hcnt lcnt hold out)
  math(EXPR period "(${clock_hz} + ${scl_hz} - 1) / ${scl_hz}")
  math(EXPR high_least "(${clock_hz} * ${_HIDPROBE_FAST_MODE_HIGH_100NS} + 9999999) / 10000000")
  math(EXPR low_least "(${clock_hz} * ${_HIDPROBE_FAST_MODE_LOW_100NS} + 9999999) / 10000000")
  # The counts' least values as clocks of the high and low periods.
  math(EXPR high_count_least "2 * ${spklen} + 13")
  math(EXPR low_count_least "${spklen} + 9")
  if(high_least LESS high_count_least)
    set(high_least ${high_count_least})
  endif()
  if(low_least LESS low_count_least)
    set(low_least ${low_count_least})
  endif()
  set(given "${hcnt}${lcnt}")
  if(NOT hcnt STREQUAL "")
    math(EXPR high "${hcnt} + ${spklen} + 7")
  elseif(NOT lcnt STREQUAL "")
    math(EXPR high "${period} - ${lcnt} - 1")
  else()
    math(EXPR shares "${_HIDPROBE_FAST_MODE_HIGH_100NS} + ${_HIDPROBE_FAST_MODE_LOW_100NS}")
    math(EXPR high "(${period} * ${_HIDPROBE_FAST_MODE_HIGH_100NS} + ${shares} - 1) / ${shares}")
  endif()
  if(high LESS high_least AND hcnt STREQUAL "")
    set(high ${high_least})
  endif()
  if(NOT lcnt STREQUAL "")
    math(EXPR low "${lcnt} + 1")
  else()
    math(EXPR low "${period} - ${high}")
    if(low LESS low_least)
      set(low ${low_least})
    endif()
  endif()
  math(EXPR total "${high} + ${low}")
  if(given STREQUAL "" AND total GREATER period)
    _hidprobe_khz(${total} ${clock_hz} fastest)
    hidprobe_refuse_setting("${p}I2C_CLOCK_HZ ${clock_hz} is too slow for ${p}SCL_HZ ${scl_hz}: the controller's "
                            "least counts and fast mode's least high and low times take ${total} of its clocks, "
                            "an SCL of at most ${fastest}")
  endif()
  math(EXPR new_hcnt "${high} - ${spklen} - 7")
  math(EXPR new_lcnt "${low} - 1")
  # A count given and too large is the counts' check's to name.
  if((hcnt STREQUAL "" AND new_hcnt GREATER 0xFFFF) OR (lcnt STREQUAL "" AND new_lcnt GREATER 0xFFFF))
    hidprobe_refuse_setting("${p}SCL_HZ ${scl_hz} is too slow for ${p}I2C_CLOCK_HZ ${clock_hz}: its period of "
                            "${period} clocks needs a count above 0xFFFF, the registers' 16 bits")
  endif()
  if(hold STREQUAL "")
    math(EXPR clocks "(${clock_hz} * ${_HIDPROBE_SDA_HOLD_NS} + 500000000) / 1000000000")
    math(EXPR most "${new_lcnt} - 1")
    set(tx ${clocks})
    if(tx LESS 1)
      set(tx 1)
    endif()
    if(tx GREATER most)
      set(tx ${most})
    endif()
    set(rx ${tx})
    if(rx GREATER 255)
      set(rx 255)
    endif()
    math(EXPR hold "(${rx} << 16) | ${tx}")
  endif()
  set(${out}_HCNT ${new_hcnt} PARENT_SCOPE)
  set(${out}_LCNT ${new_lcnt} PARENT_SCOPE)
  set(${out}_HOLD ${hold} PARENT_SCOPE)
endfunction()

# Given counts on a known clock stay within fast mode; and the line that says
# what the counts make of the clock.
function(_hidprobe_check_bus p clock_hz hcnt lcnt hold spklen out)
  math(EXPR high "${hcnt} + ${spklen} + 7")
  math(EXPR low "${lcnt} + 1")
  math(EXPR period "${high} + ${low}")
  _hidprobe_khz(${period} ${clock_hz} rate)
  _hidprobe_us(${high} ${clock_hz} high_time)
  _hidprobe_us(${low} ${clock_hz} low_time)
  _hidprobe_hex(${hcnt} 4 hcnt_text)
  _hidprobe_hex(${lcnt} 4 lcnt_text)
  string(CONCAT counts "${p}FS_SCL_HCNT ${hcnt_text} and ${p}FS_SCL_LCNT ${lcnt_text} on a ${clock_hz} Hz "
                       "clock (${p}I2C_CLOCK_HZ)")
  math(EXPR fast "${period} * ${_HIDPROBE_FAST_MODE_HZ}")
  if(fast LESS clock_hz)
    hidprobe_refuse_setting("${counts} give SCL ${rate}, past fast mode's 400 kHz")
  endif()
  math(EXPR low_time_100ns "${low} * 10000000")
  math(EXPR low_least "${clock_hz} * ${_HIDPROBE_FAST_MODE_LOW_100NS}")
  if(low_time_100ns LESS low_least)
    hidprobe_refuse_setting("${counts} give SCL a low period of ${low_time}, shorter than fast mode's 1.3 us")
  endif()
  math(EXPR high_time_100ns "${high} * 10000000")
  math(EXPR high_least "${clock_hz} * ${_HIDPROBE_FAST_MODE_HIGH_100NS}")
  if(high_time_100ns LESS high_least)
    hidprobe_refuse_setting("${counts} give SCL a high period of ${high_time}, shorter than fast mode's 0.6 us")
  endif()
  math(EXPR tx "${hold} & 0xFFFF")
  math(EXPR rx "(${hold} >> 16) & 0xFF")
  _hidprobe_us(${tx} ${clock_hz} tx_time)
  string(CONCAT line "SCL ${rate} on a ${clock_hz} Hz controller clock: high ${high} clocks (${high_time}), "
                     "low ${low} clocks (${low_time}), SDA hold ${tx} clocks (${tx_time}) transmitting, ${rx} receiving")
  set(${out} "${line}" PARENT_SCOPE)
endfunction()

function(hidprobe_platform_values p base out)
  cmake_parse_arguments(PARSE_ARGV 3 ARG "" "SET;DESCRIBED;SPIKE_LENGTH;CLOCK_HZ" "")
  set(set_names "")
  # Each value: given (checked as a number), or the base's.
  foreach(item IN LISTS HIDPROBE_PLATFORM_VALUES)
    string(REPLACE "|" ";" item "${item}")
    list(GET item 0 name)
    list(GET item 3 setting)
    set(given_${name} "")
    set(value_${name} "")
    hidprobe_platform_value("${base}" ${name} base_value)
    if(NOT base_value STREQUAL "")
      math(EXPR value_${name} "${base_value}")
    endif()
    set(text "${${p}${setting}}")
    if(name STREQUAL "MirrorAreaBase" AND text STREQUAL "none")
      set(given_${name} 0)
    elseif(NOT text STREQUAL "")
      _hidprobe_platform_number("${p}${setting}" "${text}" given_${name})
    endif()
    if(NOT given_${name} STREQUAL "")
      set(value_${name} ${given_${name}})
      list(APPEND set_names ${name})
    endif()
    if(value_${name} STREQUAL "")
      message(FATAL_ERROR "hidprobe_platform_values: the base values hold no ${name}")
    endif()
  endforeach()
  if("${${p}MIRROR_AREA_BASE}" MATCHES "^(0[xX]0*|0+)$")
    hidprobe_refuse_setting("${p}MIRROR_AREA_BASE ${${p}MIRROR_AREA_BASE} is below 0x10000000: a platform "
                            "without mirrors says none")
  endif()

  # The bus settings, each its default when not given.
  foreach(setting IN LISTS HIDPROBE_BUS_SETTINGS)
    set(bus_${setting} "${${p}${setting}}")
    set(given_${setting} TRUE)
    if("${bus_${setting}}" STREQUAL "")
      set(bus_${setting} "${HIDPROBE_DEFAULT_${setting}}")
      set(given_${setting} FALSE)
    endif()
  endforeach()
  _hidprobe_platform_number("${p}FS_SPKLEN" "${bus_FS_SPKLEN}" spklen)
  if(spklen LESS 1 OR spklen GREATER 255)
    hidprobe_refuse_setting("${p}FS_SPKLEN ${bus_FS_SPKLEN} is not from 1 to 255: IC_FS_SPKLEN is 8 bits, "
                            "at least 1")
  endif()
  _hidprobe_platform_number("${p}SCL_HZ" "${bus_SCL_HZ}" scl_hz)
  if(scl_hz LESS _HIDPROBE_SCL_LEAST_HZ OR scl_hz GREATER _HIDPROBE_FAST_MODE_HZ)
    hidprobe_refuse_setting("${p}SCL_HZ ${bus_SCL_HZ} is not a rate from 100000 (standard mode's, which every "
                            "device takes) to 400000 (fast mode's most) Hz")
  endif()
  set(described "")
  set(clock_hz 0)
  if(bus_I2C_CLOCK_HZ STREQUAL "none")
    if(given_SCL_HZ)
      hidprobe_refuse_setting("${p}SCL_HZ ${bus_SCL_HZ} is given without ${p}I2C_CLOCK_HZ: the counts for a "
                              "rate are computed from the controllers' input clock")
    endif()
  else()
    _hidprobe_platform_number("${p}I2C_CLOCK_HZ" "${bus_I2C_CLOCK_HZ}" clock_hz)
    if(clock_hz EQUAL 0)
      hidprobe_refuse_setting("${p}I2C_CLOCK_HZ is 0: it is the I2C controllers' input clock in Hz")
    endif()
    if(given_SCL_HZ AND NOT given_FsSclHighCount STREQUAL "" AND NOT given_FsSclLowCount STREQUAL "")
      hidprobe_refuse_setting("${p}SCL_HZ ${bus_SCL_HZ} is given with both ${p}FS_SCL_HCNT and ${p}FS_SCL_LCNT: "
                              "nothing is left to compute from it")
    endif()
    _hidprobe_compute_counts("${p}" ${clock_hz} ${scl_hz} ${spklen} "${given_FsSclHighCount}"
                             "${given_FsSclLowCount}" "${given_SdaHold}" computed)
    # The counts are checked as given ones first, then on the clock.
    _hidprobe_check_counts("${p}" ${computed_HCNT} ${computed_LCNT} ${computed_HOLD} ${spklen})
    _hidprobe_check_bus("${p}" ${clock_hz} ${computed_HCNT} ${computed_LCNT} ${computed_HOLD} ${spklen} line)
    list(APPEND described "${line}")
    set(value_FsSclHighCount ${computed_HCNT})
    set(value_FsSclLowCount ${computed_LCNT})
    set(value_SdaHold ${computed_HOLD})
    foreach(name IN ITEMS FsSclHighCount FsSclLowCount SdaHold)
      if(NOT name IN_LIST set_names)
        list(APPEND set_names ${name})
      endif()
    endforeach()
  endif()

  _hidprobe_check_addresses("${p}" ${value_EcamBase} ${value_EcamSize} ${value_PmTimerPort}
                            ${value_MirrorAreaBase} ${value_ProbeBarAddress})
  _hidprobe_check_counts("${p}" ${value_FsSclHighCount} ${value_FsSclLowCount} ${value_SdaHold} ${spklen})

  set(values "")
  set(ordered_set "")
  foreach(item IN LISTS HIDPROBE_PLATFORM_VALUES)
    string(REPLACE "|" ";" item "${item}")
    list(GET item 0 name)
    list(GET item 1 type)
    _hidprobe_type_digits(${type} digits)
    _hidprobe_hex(${value_${name}} ${digits} text)
    list(APPEND values "${name}=${text}")
    if(name IN_LIST set_names)
      list(APPEND ordered_set ${name})
    endif()
  endforeach()
  set(${out} "${values}" PARENT_SCOPE)
  if(ARG_SET)
    set(${ARG_SET} "${ordered_set}" PARENT_SCOPE)
  endif()
  if(ARG_DESCRIBED)
    set(${ARG_DESCRIBED} "${described}" PARENT_SCOPE)
  endif()
  if(ARG_SPIKE_LENGTH)
    set(${ARG_SPIKE_LENGTH} ${spklen} PARENT_SCOPE)
  endif()
  if(ARG_CLOCK_HZ)
    set(${ARG_CLOCK_HZ} ${clock_hz} PARENT_SCOPE)
  endif()
endfunction()

# The value of `name` among NAME=VALUE items.
function(hidprobe_platform_value values name out)
  set(found "")
  foreach(item IN LISTS values)
    if(item MATCHES "^${name}=(.*)$")
      set(found "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The defaults as NAME=VALUE items, the base of the build's settings.
function(hidprobe_default_platform_values out)
  set(values "")
  foreach(item IN LISTS HIDPROBE_PLATFORM_VALUES)
    string(REPLACE "|" ";" item "${item}")
    list(GET item 0 name)
    list(GET item 2 value)
    list(APPEND values "${name}=${value}")
  endforeach()
  set(${out} "${values}" PARENT_SCOPE)
endfunction()

cmake_policy(POP)
