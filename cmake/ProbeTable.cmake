# SPDX-License-Identifier: BSD-2-Clause-Patent
# The probe table comes from a setting of the form
#   CONTROLLER:ADDRESS:REGISTER[;CONTROLLER:ADDRESS:REGISTER...][;]
# (numbers in decimal or 0x hex), for example "1:0x10:0x0001". A ';' after the
# last entry, as lists written one entry a line or joined by a script often
# end, adds no entry. A bad setting stops the configure step with a message
# that names the bad entry.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/CheckedSetting.cmake" OPTIONAL RESULT_VARIABLE _hidprobe_checked_setting)
if(NOT _hidprobe_checked_setting)
  # In the release folder this file serves the probe-table tool alone, with no
  # build cache to keep: a refusal is a plain error.
  function(hidprobe_refuse_setting text)
    foreach(part IN LISTS ARGN)
      string(APPEND text "${part}")
    endforeach()
    message(FATAL_ERROR "${text}")
  endfunction()
endif()

set(HIDPROBE_DEFAULT_PROBE_TABLE "1:0x10:0x0001")
# The image's table has this many slots, the terminator's included, so that a
# platform can patch in a table of other devices (the module's patchable PCD)
# without a compiler: a table holds at most one device fewer than its slots.
# Slots that a table leaves unused hold terminators.
set(HIDPROBE_DEFAULT_PROBE_TABLE_SLOTS 4)
# ProbeTableSlots is a UINT8.
set(HIDPROBE_MAX_PROBE_TABLE_SLOTS 255)

function(hidprobe_check_probe_table_slots slots)
  if(NOT slots MATCHES "^[0-9]+$" OR slots LESS 2 OR slots GREATER HIDPROBE_MAX_PROBE_TABLE_SLOTS)
    hidprobe_refuse_setting("HIDPROBE_PROBE_TABLE_SLOTS \"${slots}\" is not a number of slots from 2 "
                            "to ${HIDPROBE_MAX_PROBE_TABLE_SLOTS} (the devices of the table and its terminator)")
  endif()
endfunction()

# The slots the image's table takes for `setting`: `slots` (empty: the
# default), or more when the table needs more for its entries and terminator,
# so that any legal table builds; the most a UINT8 counts.
function(hidprobe_table_slots setting slots out)
  if(slots STREQUAL "")
    set(slots ${HIDPROBE_DEFAULT_PROBE_TABLE_SLOTS})
  endif()
  hidprobe_check_probe_table_slots("${slots}")
  hidprobe_parse_probe_table("${setting}" entries COUNT count ${ARGN})
  math(EXPR needed "${count} + 1")
  if(needed GREATER HIDPROBE_MAX_PROBE_TABLE_SLOTS)
    math(EXPR most "${HIDPROBE_MAX_PROBE_TABLE_SLOTS} - 1")
    hidprobe_refuse_setting("probe table has ${count} entries; the image's table holds at most ${most}")
  endif()
  if(needed GREATER slots)
    set(slots ${needed})
  endif()
  set(${out} ${slots} PARENT_SCOPE)
endfunction()

function(_hidprobe_parse_number text field entry out)
  if(NOT text MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
    hidprobe_refuse_setting("probe table entry \"${entry}\": ${field} \"${text}\" is not a number")
  endif()
  if(text MATCHES "^0[xX]0*([0-9a-fA-F]*)$")
    string(LENGTH "${CMAKE_MATCH_1}" digits)
    if(digits GREATER 8)
      hidprobe_refuse_setting("probe table entry \"${entry}\": ${field} ${text} is too large")
    endif()
  else()
    string(REGEX REPLACE "^0+([0-9])" "\\1" stripped "${text}")
    string(LENGTH "${stripped}" digits)
    if(digits GREATER 9)
      hidprobe_refuse_setting("probe table entry \"${entry}\": ${field} ${text} is too large")
    endif()
  endif()
  math(EXPR value "${text}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# `value` as 0x and at least `digits` hexadecimal digits, upper case.
function(_hidprobe_hex value digits out)
  math(EXPR hex "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${hex}" 2 -1 hex)
  string(TOUPPER "${hex}" hex)
  string(LENGTH "${hex}" length)
  while(length LESS digits)
    string(PREPEND hex "0")
    math(EXPR length "${length} + 1")
  endwhile()
  set(${out} "0x${hex}" PARENT_SCOPE)
endfunction()

# Checks a setting and returns the C++ initialisers of its entries in
# `out_entries`. With ALLOW_EMPTY an empty setting gives a table that holds
# only its terminator (for tests of that case; users always name a device).
# With WARN, entries that are legal but unlikely to be meant are warned about:
# an address that the I2C-bus specification reserves, an entry that repeats
# an earlier one. DESCRIBED <var> returns a line per entry in words.
# With SLOTS n a table of n or more entries is refused, since the terminator
# needs a slot too. COUNT <var> returns the number of entries, BYTES <var> the
# entries' bytes as a list of 0xNN values, TABLE <var> the setting without
# the separator after its last entry, as the rest of the build takes it.
function(hidprobe_parse_probe_table setting out_entries)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "ALLOW_EMPTY;WARN" "DESCRIBED;SLOTS;COUNT;BYTES;TABLE" "")
  string(STRIP "${setting}" setting)
  set(given "${setting}")
  string(REGEX REPLACE "[ \t\r\n]*;$" "" setting "${setting}")
  set(entries "")
  set(count 0)
  set(bytes "")
  if(setting STREQUAL "")
    if(NOT ARG_ALLOW_EMPTY)
      hidprobe_refuse_setting("probe table is empty: name at least one CONTROLLER:ADDRESS:REGISTER entry")
    endif()
  endif()
  set(described "")
  set(seen "")
  foreach(entry IN LISTS setting)
    string(STRIP "${entry}" entry)
    if(entry STREQUAL "")
      list(LENGTH seen number)
      math(EXPR number "${number} + 1")
      # One part: the refusal joins its parts as a list, which would drop the ';'.
      hidprobe_refuse_setting("probe table \"${given}\": entry ${number} is empty: one ';' between entries")
    endif()
    if(NOT entry MATCHES "^([^:]+):([^:]+):([^:]+)$")
      hidprobe_refuse_setting("probe table entry \"${entry}\" is not CONTROLLER:ADDRESS:REGISTER")
    endif()
    set(controller_text "${CMAKE_MATCH_1}")
    set(address_text "${CMAKE_MATCH_2}")
    set(register_text "${CMAKE_MATCH_3}")
    _hidprobe_parse_number("${controller_text}" "controller index" "${entry}" controller)
    _hidprobe_parse_number("${address_text}" "target address" "${entry}" address)
    _hidprobe_parse_number("${register_text}" "descriptor register" "${entry}" register)
    if(controller GREATER 7)
      hidprobe_refuse_setting("probe table entry \"${entry}\": controller index ${controller_text} is above 7")
    endif()
    if(address GREATER 127)
      hidprobe_refuse_setting("probe table entry \"${entry}\": target address ${address_text} is above 0x7F")
    endif()
    if(register GREATER 65535)
      hidprobe_refuse_setting("probe table entry \"${entry}\": descriptor register ${register_text} is above 0xFFFF")
    endif()
    math(EXPR address_hex "${address}" OUTPUT_FORMAT HEXADECIMAL)
    math(EXPR register_hex "${register}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND entries "    {${controller}, ${address_hex}, ${register_hex}, {}},\n")
    list(LENGTH seen number)
    math(EXPR number "${number} + 1")
    _hidprobe_hex(${address} 2 address_shown)
    _hidprobe_hex(${register} 4 register_shown)
    string(CONCAT line "entry ${number}: I2C controller ${controller}, target address ${address_shown}, "
                       "HID descriptor register ${register_shown}")
    list(APPEND described "${line}")
    if(ARG_WARN)
      # 0000 XXX and 1111 XXX are the general call and START byte, CBUS,
      # other bus formats, high-speed controller codes, 10-bit addressing and
      # device ID: legal on the bus, but no device's own 7-bit address.
      if(address LESS 8 OR address GREATER 119)
        message(WARNING "probe table entry ${number} \"${entry}\": target address ${address_shown} is one that "
                        "the I2C-bus specification reserves (0x00-0x07, 0x78-0x7F), not a device's address")
      endif()
      list(FIND seen "${controller}:${address}:${register}" earlier)
      if(NOT earlier EQUAL -1)
        math(EXPR earlier "${earlier} + 1")
        message(WARNING "probe table entry ${number} \"${entry}\" repeats entry ${earlier}: the same "
                        "device is probed again, and if it fails HidDeviceFlag is cleared again")
      endif()
    endif()
    list(APPEND seen "${controller}:${address}:${register}")
    math(EXPR count "${count} + 1")
    _hidprobe_entry_bytes(${controller} ${address} ${register} entry_bytes)
    list(APPEND bytes ${entry_bytes})
  endforeach()
  if(ARG_SLOTS AND NOT count LESS ARG_SLOTS)
    math(EXPR most "${ARG_SLOTS} - 1")
    hidprobe_refuse_setting("probe table \"${setting}\" has ${count} entries, more than the ${most} "
                            "that a table of ${ARG_SLOTS} slots holds beside its terminator")
  endif()
  set(${out_entries} "${entries}" PARENT_SCOPE)
  if(ARG_DESCRIBED)
    set(${ARG_DESCRIBED} "${described}" PARENT_SCOPE)
  endif()
  if(ARG_COUNT)
    set(${ARG_COUNT} ${count} PARENT_SCOPE)
  endif()
  if(ARG_BYTES)
    set(${ARG_BYTES} "${bytes}" PARENT_SCOPE)
  endif()
  if(ARG_TABLE)
    set(${ARG_TABLE} "${setting}" PARENT_SCOPE)
  endif()
endfunction()

# The 34 bytes of one ProbeEntry (probe/ProbeTable.h): ControllerIndex,
# TargetAddress, DescriptorRegister little-endian, then the 30 bytes that
# receive the descriptor, 0 until the walk reads into them.
function(_hidprobe_entry_bytes controller address register out)
  math(EXPR low "${register} & 0xFF" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR high "${register} >> 8" OUTPUT_FORMAT HEXADECIMAL)
  set(bytes "")
  foreach(value IN ITEMS ${controller} ${address} ${low} ${high})
    math(EXPR value "${value}" OUTPUT_FORMAT HEXADECIMAL)
    string(REGEX REPLACE "^0x(.)$" "0x0\\1" value "${value}")
    string(TOUPPER "${value}" value)
    string(REPLACE "0X" "0x" value "${value}")
    list(APPEND bytes "${value}")
  endforeach()
  foreach(index RANGE 1 30)
    list(APPEND bytes "0x00")
  endforeach()
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

# The terminator entry, as the generated table writes it.
set(_HIDPROBE_TERMINATOR_ENTRY "{ProbeTableEnd, 0xFF, 0x00FF, {}}")

# The value of the module's probe-table PCD for `setting`: all `slots` slots
# as a byte array in the platform description's syntax, the bytes the build
# would have put into the image with that setting. Checked as the configure
# step checks the setting; WARN warns as it does.
function(hidprobe_probe_table_pcd_value setting slots out)
  cmake_parse_arguments(PARSE_ARGV 3 ARG "ALLOW_EMPTY;WARN" "" "")
  set(flags "")
  foreach(flag IN ITEMS ALLOW_EMPTY WARN)
    if(ARG_${flag})
      list(APPEND flags ${flag})
    endif()
  endforeach()
  hidprobe_check_probe_table_slots("${slots}")
  hidprobe_parse_probe_table("${setting}" entries SLOTS ${slots} COUNT count BYTES bytes ${flags})
  _hidprobe_entry_bytes(0xFF 0xFF 0x00FF terminator)
  math(EXPR free "${slots} - ${count}")
  foreach(index RANGE 1 ${free})
    list(APPEND bytes ${terminator})
  endforeach()
  list(JOIN bytes ", " value)
  set(${out} "{${value}}" PARENT_SCOPE)
endfunction()

# Writes the source that defines ProbeTable for `setting`, with SLOTS slots
# (by default as many as hidprobe_table_slots() gives), and ProbeTableSlots.
# WARN warns as hidprobe_parse_probe_table() does.
function(hidprobe_generate_probe_table setting output)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "ALLOW_EMPTY;WARN" "SLOTS" "")
  set(flags "")
  if(ARG_ALLOW_EMPTY)
    list(APPEND flags ALLOW_EMPTY)
  endif()
  if(ARG_SLOTS)
    set(slots ${ARG_SLOTS})
  else()
    hidprobe_table_slots("${setting}" "" slots ${flags})
  endif()
  if(ARG_WARN)
    list(APPEND flags WARN)
  endif()
  hidprobe_check_probe_table_slots("${slots}")
  hidprobe_parse_probe_table("${setting}" entries SLOTS ${slots} COUNT count ${flags})
  math(EXPR free "${slots} - ${count}")
  string(REPEAT "    ${_HIDPROBE_TERMINATOR_ENTRY},\n" ${free} terminators)
  file(CONFIGURE OUTPUT "${output}" CONTENT
"// Generated by the build from the probe table setting \"${setting}\".
// Every slot after the last entry holds a terminator, so that a table patched
// into the image later may use all of them.
#include \"probe/ProbeTable.h\"

// The image's code has the count folded in; kept all the same, so that the
// image names its table's size for tools that read it.
__attribute__((used)) const UINT8 ProbeTableSlots = ${slots};

ProbeEntry ProbeTable[${slots}] = {
${entries}${terminators}};
")
endfunction()
