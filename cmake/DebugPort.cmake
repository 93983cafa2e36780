# SPDX-License-Identifier: BSD-2-Clause-Patent
# Where the debug flavour (HidProbeDxe-debug.efi) reports, from a setting of
# the form
#   debugcon[:PORT]  QEMU's debug console (`-debugcon ... -global
#                    isa-debugcon.iobase=PORT`), port 0x402 unless given
#   uart:BASE        a 16550-compatible UART at I/O base BASE (0x3F8, COM1, on
#                    most boards), as the platform's firmware has set it up
# (numbers in decimal or 0x hex). A bad setting stops the configure step with
# a message that names it.
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/CheckedSetting.cmake")

set(HIDPROBE_DEFAULT_DEBUG_PORT "debugcon:0x402")
set(_HIDPROBE_DEBUG_CONSOLE_PORT 0x402)
# The report reaches a UART's transmit holding and line status registers at
# BASE + 0 and BASE + 5, of its eight.
set(_HIDPROBE_UART_REGISTERS 8)

# Sets `out_port` to the port (or the UART's base) as 0x hex and `out_uart` to
# 1 for a UART, 0 for a debug console.
function(hidprobe_parse_debug_port setting out_port out_uart)
  set(form "is neither debugcon[:PORT] (QEMU's debug console) nor uart:BASE (a 16550-compatible UART's I/O base)")
  if(setting STREQUAL "debugcon")
    set(setting "debugcon:${_HIDPROBE_DEBUG_CONSOLE_PORT}")
  endif()
  if(NOT setting MATCHES "^(debugcon|uart):(0[xX][0-9a-fA-F]+|[0-9]+)$")
    hidprobe_refuse_setting("HIDPROBE_DEBUG_PORT \"${setting}\" ${form}")
  endif()
  # Compared with string(COMPARE), which a variable named like the kind cannot
  # change in a script run without policies (cmake -P).
  string(COMPARE EQUAL "${CMAKE_MATCH_1}" "uart" is_uart)
  set(number "${CMAKE_MATCH_2}")
  # Longer numbers are past any port before math() could overflow.
  string(REGEX REPLACE "^0[xX]" "" digits "${number}")
  string(REGEX REPLACE "^0+" "" digits "${digits}")
  string(LENGTH "${digits}" length)
  set(value 65536)
  if(length LESS 7)
    math(EXPR value "${number}")
  endif()
  set(last 65535)
  set(what "I/O port")
  if(is_uart)
    math(EXPR last "65536 - ${_HIDPROBE_UART_REGISTERS}")
    set(what "UART's I/O base (its ${_HIDPROBE_UART_REGISTERS} registers must fit below 0x10000)")
  endif()
  if(value GREATER last)
    hidprobe_refuse_setting("HIDPROBE_DEBUG_PORT \"${setting}\": ${number} is past the last ${what}")
  endif()
  math(EXPR hex "${value}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out_port} "${hex}" PARENT_SCOPE)
  if(is_uart)
    set(${out_uart} 1 PARENT_SCOPE)
  else()
    set(${out_uart} 0 PARENT_SCOPE)
  endif()
endfunction()
