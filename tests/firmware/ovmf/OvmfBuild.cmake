# SPDX-License-Identifier: BSD-2-Clause-Patent
# OVMF built from Debian's source package with the release folder added as
# docs/integrating.md tells integrators (build_ovmf.py), a firmware per probe
# table for each module of the release folder. The firmware is a heavy test
# input (cmake/TestInputs.cmake): the build step makes it, once (minutes; see
# docs/changing.md), and keeps it in build/firmware-build, redoing only what
# changed.
# The tests, label ovmf-build, check each firmware's volume and boot it with
# and without the settings protocol, from the firmware's own debug log; the
# board's tests (tests/board) boot it too.
include("${PROJECT_SOURCE_DIR}/cmake/TestInputs.cmake")

set(HIDPROBE_FIRMWARE_BUILD_DIR "${CMAKE_BINARY_DIR}/firmware-build")
# The release folder that `make dist` makes, which follows every build.
set(HIDPROBE_RELEASE_PACKAGE HidProbeDxe)
set(HIDPROBE_RELEASE_DIR "${CMAKE_BINARY_DIR}/dist/${HIDPROBE_RELEASE_PACKAGE}")
# The tables set in the platform description, whatever table the build is
# configured with: two devices on two controllers, and the default table's
# one device, the board's cases.
set(HIDPROBE_TWO_ENTRY_TABLE "1:0x10:0x0001$<SEMICOLON>4:0x2C:0x0020")
set(HIDPROBE_ONE_ENTRY_TABLE "1:0x10:0x0001")
# Where OVMF's q35 has ECAM and the PM timer (ICH9's power-management block at
# 0x600): the platform description sets the driver's platform values there, as
# the README tells integrators, and the tests expect them in the image.
set(HIDPROBE_Q35_VALUES --ecam-base 0xB0000000 --pm-timer-port 0x608)

set(ovmf_tests "${CMAKE_CURRENT_LIST_DIR}")
file(GLOB_RECURSE test_package_files CONFIGURE_DEPENDS "${ovmf_tests}/HidProbeTestPkg/*")
set(builder_files "${ovmf_tests}/build_ovmf.py" "${ovmf_tests}/release_folder.py" "${ovmf_tests}/patch_pcds.py"
                  "${ovmf_tests}/build_jobs.py" "${ovmf_tests}/firmware_cache.py")

# The firmware and the tests of module `name` of the release folder, after
# the firmware of `after` (the modules share the source, BaseTools and the
# output folder, and rewrite the same platform files: one at a time).
# DEBUG_REPORT says the module is the debug flavour, whose report the boots
# check.
function(hidprobe_ovmf_build name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "DEBUG_REPORT" "AFTER" "")
  set(prefix ovmf-build.${name})
  # Firmware, and the probe table its platform description sets ("" keeps the
  # image's own, EMPTY is a table of no device).
  set(tables "default=" "empty=EMPTY" "two-entry=${HIDPROBE_TWO_ENTRY_TABLE}"
             "one-entry=${HIDPROBE_ONE_ENTRY_TABLE}")
  set(firmware_arguments "")
  foreach(table IN LISTS tables)
    list(APPEND firmware_arguments --firmware "${name}-${table}")
  endforeach()
  # The release also with a table value longer than the table, given a maximum
  # size of its own: one that fills the file up to its end, which the build
  # takes and the driver must not mind, and one a byte longer, which the build
  # must refuse. The debug flavour's image ends its data the same way.
  set(long_value_volumes "")
  set(long_value_boots "")
  if(NOT ARG_DEBUG_REPORT)
    list(APPEND firmware_arguments --long-value "${name}-long-value=to-file-end"
                                   --long-value "${name}-refused-value=past-file-end")
    set(long_value_volumes "long-value|--to-file-end" "refused-value|--refused")
    set(long_value_boots "long-value;present;EFI_UNSUPPORTED;0x00;1")
  endif()
  set(after "")
  if(ARG_AFTER)
    hidprobe_test_input_stamp(ovmf-${ARG_AFTER} "${HIDPROBE_FIRMWARE_BUILD_DIR}" after_stamp)
    set(after ovmf-${ARG_AFTER} "${after_stamp}")
  endif()
  hidprobe_test_input(ovmf-${name} FOLDER "${HIDPROBE_FIRMWARE_BUILD_DIR}"
    COMMAND "${HIDPROBE_PYTHON}" "${ovmf_tests}/build_ovmf.py" --work-dir "${HIDPROBE_FIRMWARE_BUILD_DIR}"
            --release "${HIDPROBE_RELEASE_DIR}" --name ${HIDPROBE_RELEASE_PACKAGE} --module ${name}
            --test-packages "${ovmf_tests}" --cmake "${CMAKE_COMMAND}" ${HIDPROBE_Q35_VALUES} ${firmware_arguments}
    DEPENDS dist "${HIDPROBE_RELEASE_DIR}/SHA256SUMS" ${builder_files} ${test_package_files} ${after}
    COMMENT "OVMF with ${name} from Debian's source package (the first build takes minutes)")

  # The driver's file in each firmware's flash image holds the release image
  # with exactly the table its platform description set.
  foreach(check IN ITEMS "default|--as-built" "empty|--table=" "two-entry|--table=${HIDPROBE_TWO_ENTRY_TABLE}"
                         "one-entry|--table=${HIDPROBE_ONE_ENTRY_TABLE}" ${long_value_volumes})
    string(REPLACE "|" ";" check "${check}")
    list(GET check 0 firmware)
    list(GET check 1 table)
    add_test(NAME ${prefix}.volume.${firmware}
      COMMAND "${HIDPROBE_PYTHON}" "${ovmf_tests}/check_volume.py"
              --firmware "${HIDPROBE_FIRMWARE_BUILD_DIR}/firmware/${name}-${firmware}/OVMF_CODE.fd"
              --release "${HIDPROBE_RELEASE_DIR}" --name ${name} "${table}" ${HIDPROBE_Q35_VALUES})
    set_tests_properties(${prefix}.volume.${firmware} PROPERTIES LABELS ovmf-build TIMEOUT 120)
    hidprobe_needs_test_input(${prefix}.volume.${firmware})
  endforeach()

  # Firmware, whether the settings protocol is installed, and what the driver
  # then returns and leaves in HidDeviceFlag, for a table of how many devices.
  # No controller answers on these machines, so every probed entry fails; the
  # empty table probes nothing.
  # The image's own table holds the configured table's devices.
  list(LENGTH HIDPROBE_PROBE_TABLE built_entries)
  foreach(machine IN ITEMS q35 pc)
    foreach(boot IN ITEMS "default;present;EFI_UNSUPPORTED;0x00;${built_entries}"
                          "default;absent;EFI_NOT_FOUND;0x01;${built_entries}"
                          "empty;present;EFI_SUCCESS;0x01;0" "two-entry;present;EFI_UNSUPPORTED;0x00;2"
                          "${long_value_boots}")
      if(boot STREQUAL "")
        continue()
      endif()
      list(GET boot 0 firmware)
      list(GET boot 1 settings)
      list(GET boot 2 status)
      list(GET boot 3 flag)
      list(GET boot 4 entries)
      set(report "")
      if(ARG_DEBUG_REPORT)
        set(report --debug-report ${entries})
      endif()
      set(test ${prefix}.boot.${firmware}.${machine}.settings-${settings})
      add_test(NAME ${test}
        COMMAND "${HIDPROBE_PYTHON}" "${ovmf_tests}/boot_ovmf.py" --qemu "${HIDPROBE_QEMU}"
                --firmware-dir "${HIDPROBE_FIRMWARE_BUILD_DIR}/firmware/${name}-${firmware}"
                --release "${HIDPROBE_RELEASE_DIR}" --name ${name} --machine ${machine} --settings ${settings}
                --status ${status} --flag ${flag} ${report} ${HIDPROBE_Q35_VALUES} --timeout 300
                --keep-log "${HIDPROBE_FIRMWARE_BUILD_DIR}/logs/${test}.log")
      set_tests_properties(${test} PROPERTIES LABELS ovmf-build TIMEOUT 400)
      hidprobe_needs_test_input(${test})
    endforeach()
  endforeach()
endfunction()

# What the firmware's build step takes from the build around it: the job
# count the build was given, and a key that a build folder copied from a
# checkout at another path keeps.
add_test(NAME FirmwareBuildStep
  COMMAND "${HIDPROBE_PYTHON}" "${ovmf_tests}/check_build_step.py" --release "${HIDPROBE_RELEASE_DIR}"
          --cmake "${CMAKE_COMMAND}" --work-dir "${CMAKE_CURRENT_BINARY_DIR}/firmware-build-step")
set_tests_properties(FirmwareBuildStep PROPERTIES TIMEOUT 120)

hidprobe_ovmf_build(HidProbeDxe)
hidprobe_ovmf_build(HidProbeDxe-debug DEBUG_REPORT AFTER HidProbeDxe)
