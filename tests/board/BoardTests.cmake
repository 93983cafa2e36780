# SPDX-License-Identifier: BSD-2-Clause-Patent
# The virtual board (tests/board/boot_board.py): the firmware that
# OvmfBuild.cmake builds, on plain q35 with I2C controller functions served by
# hidprobe-board-server through QEMU's PCI proxy, each case of the simulator's
# on the release image and on the debug flavour. Each boot is checked from the
# firmware's log, the publisher's report and the server's account, and the
# driver's accesses against the image runner's on the same case
# (hidprobe-board-compare). The firmware's platform description sets the
# table, whatever table the build is configured with: the default table's one
# device, or for the walk's second controller two devices on controllers 1
# and 4 (which the board then serves too).
#
# Each case also runs on Debian's own OVMF binary, unchanged
# (tests/board/boot_stock_board.py, label board-stock): OVMF's boot manager
# boots the launcher after its bus enumeration, and the launcher starts the
# release's image, patched for stock q35 at the module description's offsets
# (ECAM at 0xB0000000, the PM timer at port 0x608, the case's table). These
# boot no firmware of the build's: they need the release folder, the launcher
# and the board's tools alone.
include("${PROJECT_SOURCE_DIR}/cmake/TestInputs.cmake")
set(board_tests "${CMAKE_CURRENT_LIST_DIR}")

# hidprobe_board_test(<case> PRESET <name> [FAULT <name>] STATUS <status> FLAG <flag>
#                     [TABLE two-entry] [SERVE <DEV.FN>...] [ARGS <boot_board.py options>...])
function(hidprobe_board_test case)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PRESET;FAULT;STATUS;FLAG;TABLE" "SERVE;ARGS")
  if(NOT ARG_TABLE)
    set(ARG_TABLE one-entry)
  endif()
  set(options --preset ${ARG_PRESET} --status ${ARG_STATUS} --flag ${ARG_FLAG} ${ARG_ARGS})
  if(ARG_FAULT)
    list(APPEND options --fault ${ARG_FAULT})
  endif()
  foreach(place IN LISTS ARG_SERVE)
    list(APPEND options --serve ${place})
  endforeach()
  if(ARG_TABLE STREQUAL "two-entry")
    set(table "${HIDPROBE_TWO_ENTRY_TABLE}")
  else()
    set(table "${HIDPROBE_ONE_ENTRY_TABLE}")
  endif()
  foreach(module IN ITEMS HidProbeDxe HidProbeDxe-debug)
    set(test board-stock.${module}.${case})
    add_test(NAME ${test}
      COMMAND "${HIDPROBE_PYTHON}" "${board_tests}/boot_stock_board.py" --qemu "${HIDPROBE_QEMU}"
              --server $<TARGET_FILE:hidprobe-board-server> --compare $<TARGET_FILE:hidprobe-board-compare>
              --launcher "${HIDPROBE_LAUNCHER}" --release "${HIDPROBE_RELEASE_DIR}" --name ${module}
              --cmake "${CMAKE_COMMAND}" --table "${table}" ${options} ${HIDPROBE_Q35_VALUES} --timeout 120
              --keep-dir "${CMAKE_CURRENT_BINARY_DIR}/board-stock/${test}")
    set_tests_properties(${test} PROPERTIES LABELS board-stock TIMEOUT 200)

    set(test board.${module}.${case})
    add_test(NAME ${test}
      COMMAND "${HIDPROBE_PYTHON}" "${board_tests}/boot_board.py" --qemu "${HIDPROBE_QEMU}"
              --server $<TARGET_FILE:hidprobe-board-server> --compare $<TARGET_FILE:hidprobe-board-compare>
              --firmware-dir "${HIDPROBE_FIRMWARE_BUILD_DIR}/firmware/${module}-${ARG_TABLE}"
              --release "${HIDPROBE_RELEASE_DIR}" --name ${module} ${options} ${HIDPROBE_Q35_VALUES} --timeout 120
              --keep-dir "${HIDPROBE_FIRMWARE_BUILD_DIR}/logs/${test}")
    set_tests_properties(${test} PROPERTIES LABELS board TIMEOUT 200)
    hidprobe_needs_test_input(${test})
  endforeach()
endfunction()

# The device answers.
hidprobe_board_test(default PRESET default STATUS EFI_SUCCESS FLAG 0x01)
# No device at 0x10: the address is not acknowledged, and the controller ends
# the transfer at once, in some 34 us of bus time.
hidprobe_board_test(device-absent PRESET device-absent STATUS EFI_DEVICE_ERROR FLAG 0x00
                    ARGS --bus-time-below 100)
# A device whose descriptor is not a HID descriptor.
hidprobe_board_test(bad-descriptor PRESET bad-descriptor STATUS EFI_UNSUPPORTED FLAG 0x00)
# A device that holds SCL low: the transfer ends at its deadline.
hidprobe_board_test(bus-held-low PRESET bus-held-low STATUS EFI_TIMEOUT FLAG 0x00)
# A controller that never comes up: the wait for it ends at the deadline.
hidprobe_board_test(never-enables PRESET default FAULT never-enables STATUS EFI_TIMEOUT FLAG 0x00)
# No device on controller 1, one on controller 4 (00:19.0): the walk's second
# entry resolves another controller, which the platform left mapped.
hidprobe_board_test(other-controllers PRESET other-controllers STATUS EFI_SUCCESS FLAG 0x00
                    TABLE two-entry SERVE 19.0)

# A board whose controllers run on a 133 MHz clock, the image patched with the
# bus counts the release folder's PlatformPcd.cmake computes for it: the
# driver must write them, and its transfer carry what the image runner's does
# on the same clock. On the stock firmware alone: the firmware built here sets
# the simulated board's own clock's counts.
foreach(module IN ITEMS HidProbeDxe HidProbeDxe-debug)
  set(test board-stock.${module}.counts-for-133MHz)
  add_test(NAME ${test}
    COMMAND "${HIDPROBE_PYTHON}" "${board_tests}/boot_stock_board.py" --qemu "${HIDPROBE_QEMU}"
            --server $<TARGET_FILE:hidprobe-board-server> --compare $<TARGET_FILE:hidprobe-board-compare>
            --launcher "${HIDPROBE_LAUNCHER}" --release "${HIDPROBE_RELEASE_DIR}" --name ${module}
            --cmake "${CMAKE_COMMAND}" --table "${HIDPROBE_ONE_ENTRY_TABLE}" --preset default --i2c-clock 133000000
            --status EFI_SUCCESS --flag 0x01 ${HIDPROBE_Q35_VALUES} --timeout 120
            --keep-dir "${CMAKE_CURRENT_BINARY_DIR}/board-stock/${test}")
  set_tests_properties(${test} PROPERTIES LABELS board-stock TIMEOUT 200)
endforeach()

# The stock board's patch of the release's images (tests/firmware/ovmf/patch_pcds.py):
# the values written at the module description's offsets are the ones the
# image runner reads from the image, no other byte changes, and what a
# firmware build could not do, or a wrong offset, is refused.
add_test(NAME PcdPatch
  COMMAND "${HIDPROBE_PYTHON}" "${PROJECT_SOURCE_DIR}/tests/firmware/ovmf/check_patch_pcds.py"
          --release "${HIDPROBE_RELEASE_DIR}" --compare $<TARGET_FILE:hidprobe-board-compare>
          --work-dir "${CMAKE_CURRENT_BINARY_DIR}/pcd-patch")
set_tests_properties(PcdPatch PROPERTIES TIMEOUT 120)
