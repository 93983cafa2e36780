# SPDX-License-Identifier: BSD-2-Clause-Patent
# Builds of the driver that differ only in their probe table, and in whether
# they carry the debug flavour's report. Each is built as a firmware image and
# as a host library, so that a scenario runs on both with the same table.
# HidProbeDxe is the one users ship, and HidProbeDxe-debug its debug flavour;
# the others exist for tests.
#
# hidprobe_image_variants(<out-names>) sets <out-names> and, for each name N,
# HIDPROBE_VARIANT_<N>_TABLE, HIDPROBE_VARIANT_<N>_ALLOW_EMPTY,
# HIDPROBE_VARIANT_<N>_SLOTS, HIDPROBE_VARIANT_<N>_REPORT_PORT (empty for
# the release flavour; a HIDPROBE_DEBUG_PORT setting for the debug flavour) and
# HIDPROBE_VARIANT_<N>_VALUES, whose platform values it holds: `configured`
# (the settings') or `default`. The test variants keep the default slot count
# and the default platform values whatever the settings, as the reference
# keeps the default table.
macro(hidprobe_image_variants out_names)
  set(${out_names} HidProbeDxe HidProbeDxe-reference HidProbeDxe-empty HidProbeDxe-multi
                   HidProbeDxe-debug HidProbeDxe-debug-reference HidProbeDxe-debug-uart)
  set(HIDPROBE_VARIANT_HidProbeDxe_TABLE "${HIDPROBE_PROBE_TABLE}")
  set(HIDPROBE_VARIANT_HidProbeDxe_ALLOW_EMPTY "")
  set(HIDPROBE_VARIANT_HidProbeDxe_SLOTS "${HIDPROBE_TABLE_SLOTS}")
  foreach(test_variant IN ITEMS HidProbeDxe-reference HidProbeDxe-empty HidProbeDxe-multi
                                HidProbeDxe-debug-reference HidProbeDxe-debug-uart)
    set(HIDPROBE_VARIANT_${test_variant}_SLOTS "${HIDPROBE_DEFAULT_PROBE_TABLE_SLOTS}")
  endforeach()
  foreach(release_variant IN ITEMS HidProbeDxe HidProbeDxe-reference HidProbeDxe-empty HidProbeDxe-multi)
    set(HIDPROBE_VARIANT_${release_variant}_REPORT_PORT "")
  endforeach()
  foreach(variant IN LISTS ${out_names})
    set(HIDPROBE_VARIANT_${variant}_VALUES default)
  endforeach()
  set(HIDPROBE_VARIANT_HidProbeDxe_VALUES configured)
  set(HIDPROBE_VARIANT_HidProbeDxe-debug_VALUES configured)
  # The default table whatever the setting, so that the tests' expectations
  # hold for any table a platform configures.
  set(HIDPROBE_VARIANT_HidProbeDxe-reference_TABLE "${HIDPROBE_DEFAULT_PROBE_TABLE}")
  set(HIDPROBE_VARIANT_HidProbeDxe-reference_ALLOW_EMPTY "")
  set(HIDPROBE_VARIANT_HidProbeDxe-empty_TABLE "")
  set(HIDPROBE_VARIANT_HidProbeDxe-empty_ALLOW_EMPTY ALLOW_EMPTY)
  # Three devices on three controllers, the second with another descriptor
  # register: for walks that go on after a failure and stop at a success.
  set(HIDPROBE_VARIANT_HidProbeDxe-multi_TABLE "1:0x10:0x0001;4:0x2C:0x0020;6:0x15:0x0001")
  set(HIDPROBE_VARIANT_HidProbeDxe-multi_ALLOW_EMPTY "")

  # The debug flavour as shipped: the release's table, on the configured port.
  set(HIDPROBE_VARIANT_HidProbeDxe-debug_TABLE "${HIDPROBE_PROBE_TABLE}")
  set(HIDPROBE_VARIANT_HidProbeDxe-debug_ALLOW_EMPTY "")
  set(HIDPROBE_VARIANT_HidProbeDxe-debug_SLOTS "${HIDPROBE_TABLE_SLOTS}")
  set(HIDPROBE_VARIANT_HidProbeDxe-debug_REPORT_PORT "${HIDPROBE_DEBUG_PORT}")
  # And with the default table whatever the settings: on QEMU's debug console,
  # where the tests read it, and on a UART at COM1.
  foreach(test_variant IN ITEMS HidProbeDxe-debug-reference HidProbeDxe-debug-uart)
    set(HIDPROBE_VARIANT_${test_variant}_TABLE "${HIDPROBE_DEFAULT_PROBE_TABLE}")
    set(HIDPROBE_VARIANT_${test_variant}_ALLOW_EMPTY "")
  endforeach()
  set(HIDPROBE_VARIANT_HidProbeDxe-debug-reference_REPORT_PORT "debugcon:0x402")
  set(HIDPROBE_VARIANT_HidProbeDxe-debug-uart_REPORT_PORT "uart:0x3F8")
endmacro()
