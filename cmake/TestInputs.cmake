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
#   hidprobe_test_input(<target> COMMAND <command...> DEPENDS <file or target...> COMMENT <text>)
#
# runs the command, with the terminal (Ninja runs one such command at a time
# and shows its output as it comes), whenever a DEPENDS file has changed since
# it last succeeded, as target <target>: part of every build and of the
# target test-inputs, which builds them all.
include_guard(GLOBAL)

add_custom_target(test-inputs)

function(hidprobe_test_input target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "COMMENT" "COMMAND;DEPENDS")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.made")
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
endfunction()
