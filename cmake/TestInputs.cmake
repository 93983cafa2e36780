# SPDX-License-Identifier: BSD-2-Clause-Patent
# Heavy test inputs: what takes minutes to make and is the same for many
# tests (the OVMF firmware that tests/firmware/ovmf and the board's tests boot;
# the kernel's initramfs of the board's Linux tests joins them here). The
# build step makes them, not a test, so that a first `make` says what it is
# making and how far it is, and tests only test. Each one's own script keeps
# its work in a cache folder of the build tree, redoes only what changed, and
# prints its progress; `make clean` keeps those folders (the Makefile's
# HIDPROBE_CACHES), `make distclean` does not.
#
#   hidprobe_test_input(<target> FOLDER <folder> COMMAND <command...> DEPENDS <file or target...>
#                       COMMENT <text>)
#
# runs the command, with the terminal (Ninja runs one such command at a time
# and shows its output as it comes), whenever a DEPENDS file has changed since
# it last succeeded, as target <target>: part of every build and of the
# target test-inputs, which builds them all. FOLDER is its cache folder, where
# the tests find what it makes, and where the mark of its last success is kept
# (hidprobe_test_input_stamp): a folder removed by hand is made again by the
# next build, as the tests' message that it is missing says.
#
#   hidprobe_needs_test_input(<test>...)
#
# marks tests that boot or read a heavy test input with the label
# heavy-input, which `make check` leaves out (ctest -LE heavy-input): in a
# build folder where the input was never made they could only fail, and
# making it takes minutes and a download. The test TestTiers holds every test
# that names a FOLDER to the label, and every other test to its absence.
#
#   hidprobe_add_check_build()
#
# called last, adds the target check-build: every target that the build
# makes but the heavy test inputs, which `make check` builds; a target added
# anywhere later joins it by itself.
include_guard(GLOBAL)

add_custom_target(test-inputs)

function(hidprobe_test_input target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "COMMENT;FOLDER" "COMMAND;DEPENDS")
  if(NOT ARG_FOLDER)
    message(FATAL_ERROR "hidprobe_test_input(${target}): FOLDER names no cache folder")
  endif()
  hidprobe_test_input_stamp(${target} "${ARG_FOLDER}" stamp)
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND ${ARG_COMMAND}
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS ${ARG_DEPENDS}
    COMMENT "${ARG_COMMENT}"
    USES_TERMINAL
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${stamp}")
  add_dependencies(test-inputs ${target})
  set_property(GLOBAL APPEND PROPERTY HIDPROBE_TEST_INPUTS ${target})
  set_property(GLOBAL APPEND PROPERTY HIDPROBE_TEST_INPUT_FOLDERS "${ARG_FOLDER}")
endfunction()

function(hidprobe_test_input_stamp target folder out)
  set(${out} "${folder}/${target}.made" PARENT_SCOPE)
endfunction()

function(hidprobe_needs_test_input)
  set_property(TEST ${ARGN} APPEND PROPERTY LABELS heavy-input)
endfunction()

# The targets of `directory` and of the folders below it.
function(hidprobe_targets_below directory out)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    hidprobe_targets_below("${subdirectory}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(hidprobe_add_check_build)
  get_property(heavy GLOBAL PROPERTY HIDPROBE_TEST_INPUTS)
  hidprobe_targets_below("${CMAKE_SOURCE_DIR}" targets)
  add_custom_target(check-build)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    if(target IN_LIST heavy OR excluded OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    add_dependencies(check-build ${target})
  endforeach()
endfunction()
