# SPDX-License-Identifier: BSD-2-Clause-Patent
# The README's commands. Each first installs whatever is missing (quiet when
# nothing is), then configures and builds with CMake and Ninja.
BUILD ?= build
PRESET ?= default
# A fault of the fault matrix (hidprobe-sim --list names them), run on the
# default board in place of a preset.
FAULT ?=
ARGS ?=
CMAKE_FLAGS ?=
# The probe table, e.g. PROBE_TABLE='1:0x10:0x0001;4:0x2C:0x0020', or
# PROBE_TABLE=default. Given on the command line, even empty, it goes to CMake,
# which checks it; a refused table leaves the build's table as it was.
PROBE_TABLE ?=
ifneq ($(filter command line,$(origin PROBE_TABLE))$(PROBE_TABLE),)
  TABLE_FLAG := '-DHIDPROBE_PROBE_TABLE=$(PROBE_TABLE)'
endif
MACHINE ?= q35
SCENARIO ?= settings-present
# How many jobs make was given (make -j4), for cmake --build: Ninja runs that
# many, and the firmware's build step takes Ninja's count (build_ovmf.py).
BUILD_JOBS = $(filter -j%,$(MAKEFLAGS))
# make qemu's machines and scenarios, checked before anything is built.
QEMU_MACHINES := q35 pc
QEMU_SCENARIOS := settings-present settings-absent
ifneq ($(filter qemu,$(MAKECMDGOALS)),)
  ifneq ($(words $(MACHINE)) $(words $(filter $(QEMU_MACHINES),$(MACHINE))),1 1)
    $(error MACHINE='$(MACHINE)' is not a machine make qemu boots: MACHINE=q35 (the default) or MACHINE=pc)
  endif
  ifneq ($(words $(SCENARIO)) $(words $(filter $(QEMU_SCENARIOS),$(SCENARIO))),1 1)
    $(error SCENARIO='$(SCENARIO)' is not a scenario of make qemu: SCENARIO=settings-present (the default) \
      or SCENARIO=settings-absent)
  endif
endif

.PHONY: all bootstrap configure run check test bench dist qemu board fuzz clean distclean

# Everything, the heavy test inputs included: the firmware that the OVMF and
# board tests boot (minutes the first time, then cached; see
# docs/changing.md, "How long things take").
# The rest first, stopping at its first error as usual; then the heavy inputs,
# each tried even when another failed, so that without the network every one
# that cannot download says so, and which tests it leaves out.
all: configure
	cmake --build $(BUILD) $(BUILD_JOBS) --target check-build
	cmake --build $(BUILD) $(BUILD_JOBS) -- -k 0

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 $(CMAKE_FLAGS) $(TABLE_FLAG); \
	elif [ -n "$(strip $(CMAKE_FLAGS) $(TABLE_FLAG))" ]; then \
	  cmake $(BUILD) $(CMAKE_FLAGS) $(TABLE_FLAG); \
	fi

# Only what it runs: no firmware.
run: configure
	cmake --build $(BUILD) --target hidprobe-sim
	$(BUILD)/hidprobe-sim $(if $(FAULT),--fault '$(FAULT)',--preset '$(PRESET)') $(ARGS)

# The quick tier: everything built but the heavy test inputs (the firmware
# built from source and the kernel check's machine, which take minutes and a
# download: cmake/TestInputs.cmake), and every test that needs neither. It
# never starts the firmware build or a download, so it runs offline and in a
# build folder where the firmware was never made. BOOTS=0 leaves out its boots
# of Debian's OVMF too (labels firmware and board-stock), half its time.
BOOTS ?= 1
check: configure
	cmake --build $(BUILD) $(BUILD_JOBS) --target check-build
	ctest --test-dir $(BUILD) --output-on-failure -j $$(nproc) \
	  --label-exclude '$(if $(filter 0,$(BOOTS)),heavy-input|^firmware$$|board-stock,heavy-input)'

# The whole: make check's tests and those that boot the heavy test inputs.
test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $$(nproc)

# Figures, not pass/fail: the image's size by section and its simulated boot
# cost against the hardware's bound; then the transfer alone, and the stall
# under each fault of the matrix.
bench: configure
	cmake --build $(BUILD) --target boot-cost-bench i2c-transfer-bench stall-bench
	$(BUILD)/boot-cost-bench
	@echo
	$(BUILD)/i2c-transfer-bench
	@echo
	$(BUILD)/stall-bench

# The release folder: the image, its dependency expression and module
# description, and SHA256SUMS, in $(BUILD)/dist/HidProbeDxe.
dist: configure
	cmake --build $(BUILD) --target dist

# Boots the image in QEMU with OVMF and shows the serial console and the
# result; DEBUG=1 boots the debug flavour and checks its report on QEMU's
# debug console against the table it was built with.
DEBUG ?=
QEMU_MODULE := $(if $(filter-out 0,$(DEBUG)),HidProbeDxe-debug,HidProbeDxe)
qemu: configure
	cmake --build $(BUILD) --target module_package
	/usr/bin/python3 tests/firmware/boot_in_firmware.py --show --machine $(MACHINE) --scenario $(SCENARIO) \
	  --driver $(BUILD)/image/$(QEMU_MODULE).efi --launcher $(BUILD)/image/ProbeLauncher.efi \
	  $(if $(filter-out 0,$(DEBUG)),--debug-report --inf $(BUILD)/image/$(QEMU_MODULE).inf)

# Boots the virtual board (QEMU's q35 with OVMF built for the board, I2C
# controller 1 served by build/hidprobe-board-server) with the release image,
# or the debug flavour with DEBUG=1, on the simulator's PRESET (or FAULT, on
# the default board), and shows the driver's status, HidDeviceFlag, the
# server's account and the comparison with the image runner. The firmware
# sets the default table's one device; PRESET=other-controllers gets the one
# that also probes controller 4, served at 00:19.0. The build step makes the
# firmware (minutes the first time) and caches it in $(BUILD)/firmware-build;
# the logs stay in $(BUILD)/board.
BOARD_MODULE = $(QEMU_MODULE)
BOARD_TWO_ENTRY = $(filter other-controllers,$(PRESET))
BOARD_CASE = $(if $(FAULT),--fault '$(FAULT)',--preset '$(PRESET)')
#
# STOCK=1 boots the same case on Debian's own OVMF binary, unchanged: its boot
# manager boots the launcher, which starts the release's image patched for
# q35 (tests/board/boot_stock_board.py); no firmware is built. The logs stay in
# $(BUILD)/board-stock.
STOCK ?=
board: configure
	@cmake --build $(BUILD) --target hidprobe-board-server >/dev/null
	@$(BUILD)/hidprobe-board-server --check --serve 15.1 $(if $(BOARD_TWO_ENTRY),--serve 19.0) $(BOARD_CASE)
ifneq ($(filter-out 0,$(STOCK)),)
	cmake --build $(BUILD) $(BUILD_JOBS) --target hidprobe-board-compare dist firmware_images
	/usr/bin/python3 tests/board/boot_stock_board.py --show --qemu qemu-system-x86_64 \
	  --server $(BUILD)/hidprobe-board-server --compare $(BUILD)/hidprobe-board-compare \
	  --launcher $(BUILD)/image/ProbeLauncher.efi --release $(BUILD)/dist/HidProbeDxe --name $(BOARD_MODULE) \
	  $(if $(BOARD_TWO_ENTRY),--serve 19.0 --table '1:0x10:0x0001;4:0x2C:0x0020') \
	  $(BOARD_CASE) --keep-dir $(BUILD)/board-stock
else
	cmake --build $(BUILD) $(BUILD_JOBS) --target hidprobe-board-compare ovmf-$(BOARD_MODULE)
	/usr/bin/python3 tests/board/boot_board.py --show --qemu qemu-system-x86_64 --server $(BUILD)/hidprobe-board-server \
	  --compare $(BUILD)/hidprobe-board-compare \
	  --firmware-dir $(BUILD)/firmware-build/firmware/$(BOARD_MODULE)-$(if $(BOARD_TWO_ENTRY),two-entry,one-entry) \
	  --release $(BUILD)/dist/HidProbeDxe --name $(BOARD_MODULE) $(if $(BOARD_TWO_ENTRY),--serve 19.0) \
	  $(BOARD_CASE) --keep-dir $(BUILD)/board
endif

# Fuzzes the driver against the platform model: first a replay of the
# committed corpus and of what earlier runs found, then FUZZ_TIME seconds of
# fuzzing (default ten minutes; 0: until interrupted) or FUZZ_RUNS mutations
# (-1: no limit), whichever ends first; FUZZER=hidprobe-fuzz-walk for the
# three-entry table; FUZZ_JOBS processes (libFuzzer's fork mode).
# tests/fuzz/run_fuzzer.py says what the replay cost; libFuzzer's progress
# shows on the console and goes to $(BUILD)/tests/fuzz/$(FUZZER)/fuzz.log, new
# inputs to corpus/ there, and a finding (crash-*, timeout-*, ...) beside it.
FUZZER ?= hidprobe-fuzz
FUZZ_RUNS ?= -1
FUZZ_TIME ?= 600
FUZZ_JOBS ?= 1
fuzz: configure
	cmake --build $(BUILD) --target hidprobe-fuzz hidprobe-fuzz-walk
	/usr/bin/python3 tests/fuzz/run_fuzzer.py --fuzzer '$(FUZZER)' --bin-dir $(BUILD) \
	  --work-dir $(BUILD)/tests/fuzz --corpus tests/fuzz/corpus \
	  --time $(FUZZ_TIME) --runs $(FUZZ_RUNS) --jobs $(FUZZ_JOBS)

# clean forgets the settings and everything built but the caches of the heavy
# test inputs (cmake/TestInputs.cmake), which take minutes to make again and
# redo only what changed: the firmware's, and the kernel check's machine's.
# distclean removes those too.
HIDPROBE_CACHES = firmware-build board-linux
clean:
	@if [ -d $(BUILD) ]; then \
	  find $(BUILD) -mindepth 1 -maxdepth 1 $(foreach cache,$(HIDPROBE_CACHES),! -name $(cache)) -exec rm -rf {} +; \
	fi

distclean:
	rm -rf $(BUILD)
