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

.PHONY: all bootstrap configure run test bench dist qemu board fuzz clean

all: configure
	cmake --build $(BUILD)

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 $(CMAKE_FLAGS) $(TABLE_FLAG); \
	elif [ -n "$(strip $(CMAKE_FLAGS) $(TABLE_FLAG))" ]; then \
	  cmake $(BUILD) $(CMAKE_FLAGS) $(TABLE_FLAG); \
	fi

run: all
	$(BUILD)/hidprobe-sim $(if $(FAULT),--fault '$(FAULT)',--preset '$(PRESET)') $(ARGS)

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
# or the debug flavour with DEBUG=1, on the simulator's PRESET (and FAULT), and
# shows the driver's status, HidDeviceFlag and the server's account. The
# board's firmware is the firmware-build test's, built once (minutes) and
# cached in $(BUILD)/firmware-build; the logs stay in $(BUILD)/board.
BOARD_MODULE = $(QEMU_MODULE)
board: all
	@$(BUILD)/hidprobe-board-server --check --serve 15.1 --preset $(PRESET) $(if $(FAULT),--fault $(FAULT))
	@echo "make board: the board's firmware with $(BOARD_MODULE) (cached after its first build)"
	@ctest --test-dir $(BUILD) -R '^firmware-build\.$(BOARD_MODULE)\.(release|ovmf)$$' --output-on-failure
	/usr/bin/python3 tests/board/boot_board.py --show --qemu qemu-system-x86_64 --server $(BUILD)/hidprobe-board-server \
	  --firmware-dir $(BUILD)/firmware-build/firmware/$(BOARD_MODULE)-default \
	  --release $(BUILD)/firmware-build/release/$(BOARD_MODULE)/HidProbeDxe --name $(BOARD_MODULE) \
	  --preset $(PRESET) $(if $(FAULT),--fault $(FAULT)) --keep-dir $(BUILD)/board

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
fuzz: all
	/usr/bin/python3 tests/fuzz/run_fuzzer.py --fuzzer '$(FUZZER)' --bin-dir $(BUILD) \
	  --work-dir $(BUILD)/tests/fuzz --corpus tests/fuzz/corpus \
	  --time $(FUZZ_TIME) --runs $(FUZZ_RUNS) --jobs $(FUZZ_JOBS)

clean:
	rm -rf $(BUILD)
