# SPDX-License-Identifier: BSD-2-Clause-Patent
# The kernel check (tests/board/linux/): Debian's kernel boots on the board
# and its own driver of the controller takes the served function, which
# presents IDs the kernel binds; busybox's I2C tools then scan the bus, read
# the descriptor, address nobody, and write and read back the memory of the
# preset memory-beside. Its machine, the kernel and an initramfs of busybox
# and the modules those IDs need, is a heavy test input
# (cmake/TestInputs.cmake): the build step fetches and makes it, once, in the
# build tree (build/board-linux, which `make clean` keeps).
include("${PROJECT_SOURCE_DIR}/cmake/TestInputs.cmake")

set(HIDPROBE_BOARD_LINUX_IDS 8086:a0e9)
set(board_linux_dir "${CMAKE_BINARY_DIR}/board-linux")
set(board_linux_sources "${CMAKE_CURRENT_LIST_DIR}")
hidprobe_test_input(board-linux-machine FOLDER "${board_linux_dir}"
  # 0x0c8000: the class code of every function of the model (serial bus,
  # other), part of the modalias the kernel's module aliases are matched with.
  COMMAND "${HIDPROBE_PYTHON}" "${board_linux_sources}/build_initramfs.py" --work-dir "${board_linux_dir}"
          --bootstrap "${PROJECT_SOURCE_DIR}/scripts/bootstrap" --init "${board_linux_sources}/init.sh"
          --ids ${HIDPROBE_BOARD_LINUX_IDS} --class 0x0c8000
  DEPENDS "${board_linux_sources}/build_initramfs.py" "${board_linux_sources}/init.sh"
          "${PROJECT_SOURCE_DIR}/scripts/bootstrap" "${PROJECT_SOURCE_DIR}/tests/firmware/ovmf/build_ovmf.py"
  COMMENT "The kernel check's machine: Debian's kernel and an initramfs (the first build downloads some 72 MB)")

add_test(NAME board-linux.kernel-driver
  COMMAND "${HIDPROBE_PYTHON}" "${board_linux_sources}/boot_linux.py" --qemu "${HIDPROBE_QEMU}"
          --server $<TARGET_FILE:hidprobe-board-server> --sim $<TARGET_FILE:hidprobe-sim>
          --kernel "${board_linux_dir}/vmlinuz" --initrd "${board_linux_dir}/initrd.gz"
          --ids ${HIDPROBE_BOARD_LINUX_IDS} --timeout 120 --keep-dir "${board_linux_dir}/logs")
set_tests_properties(board-linux.kernel-driver PROPERTIES LABELS board-linux TIMEOUT 200)
hidprobe_needs_test_input(board-linux.kernel-driver)

# The check's expectations against a scratch build configured with another
# table, one that probes no device the check reads (tests/board/linux/
# ExpectedAnyTable.cmake): no kernel, no QEMU, only hidprobe-sim built.
add_test(NAME board-linux.expected-any-table
  COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/board-linux-any-table" "-DCXX=${CMAKE_CXX_COMPILER}"
          "-DPYTHON=${HIDPROBE_PYTHON}" "-DSIM=$<TARGET_FILE:hidprobe-sim>" "-DTABLE=4:0x2C:0x0020"
          -P "${board_linux_sources}/ExpectedAnyTable.cmake")
set_tests_properties(board-linux.expected-any-table PROPERTIES LABELS config TIMEOUT 600)
