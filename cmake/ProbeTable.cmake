# The probe table comes from a setting of the form
#   CONTROLLER:ADDRESS:REGISTER[;CONTROLLER:ADDRESS:REGISTER...]
# (numbers in decimal or 0x hex), for example "1:0x10:0x0001". A bad setting
# stops the configure step with a message that names the bad entry.
include("${CMAKE_CURRENT_LIST_DIR}/CheckedSetting.cmake")

set(HIDPROBE_DEFAULT_PROBE_TABLE "1:0x10:0x0001")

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
function(hidprobe_parse_probe_table setting out_entries)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "ALLOW_EMPTY;WARN" "DESCRIBED" "")
  string(STRIP "${setting}" setting)
  if(setting STREQUAL "")
    if(NOT ARG_ALLOW_EMPTY)
      hidprobe_refuse_setting("probe table is empty: name at least one CONTROLLER:ADDRESS:REGISTER entry")
    endif()
    set(${out_entries} "" PARENT_SCOPE)
    if(ARG_DESCRIBED)
      set(${ARG_DESCRIBED} "" PARENT_SCOPE)
    endif()
    return()
  endif()
  set(entries "")
  set(described "")
  set(seen "")
  foreach(entry IN LISTS setting)
    string(STRIP "${entry}" entry)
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
  endforeach()
  set(${out_entries} "${entries}" PARENT_SCOPE)
  if(ARG_DESCRIBED)
    set(${ARG_DESCRIBED} "${described}" PARENT_SCOPE)
  endif()
endfunction()

# Writes the source that defines ProbeTable for `setting`.
function(hidprobe_generate_probe_table setting output)
  hidprobe_parse_probe_table("${setting}" entries ${ARGN})
  file(CONFIGURE OUTPUT "${output}" CONTENT
"// Generated by the build from the probe table setting \"${setting}\".
#include \"probe/ProbeTable.h\"

ProbeEntry ProbeTable[] = {
${entries}    {ProbeTableEnd, 0xFF, 0x00FF, {}},
};
")
endfunction()
