# The README's commands. Each first installs whatever is missing (quiet when
# nothing is), then configures and builds with CMake and Ninja.
BUILD ?= build
PRESET ?= default
ARGS ?=
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure run test clean

all: configure
	cmake --build $(BUILD)

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 $(CMAKE_FLAGS); \
	elif [ -n "$(CMAKE_FLAGS)" ]; then \
	  cmake $(BUILD) $(CMAKE_FLAGS); \
	fi

run: all
	$(BUILD)/hidprobe-sim --preset $(PRESET) $(ARGS)

test: all
	ctest --test-dir $(BUILD) --output-on-failure

clean:
	rm -rf $(BUILD)
