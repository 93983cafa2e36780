# SPDX-License-Identifier: BSD-2-Clause-Patent
# The names a build takes with -D: the project's settings, and the tools it
# finds (a path given for one is used instead). CMake would only warn about a
# misspelt name, an unused variable, and build on with the default, so a
# HIDPROBE_ name given with -D that is none of these stops the configure step
# before anything is changed, and leaves the cache so that the next configure
# step does not meet it again.
include_guard(GLOBAL)

set(HIDPROBE_SETTINGS
  HIDPROBE_PROBE_TABLE
  HIDPROBE_PROBE_TABLE_SLOTS
  HIDPROBE_FILE_GUID
  HIDPROBE_DEBUG_PORT
  HIDPROBE_DEBUG_FILE_GUID
  HIDPROBE_IMAGE_SIZE_BUDGET
  HIDPROBE_ECAM_BASE
  HIDPROBE_ECAM_SIZE
  HIDPROBE_PM_TIMER_PORT
  HIDPROBE_MIRROR_AREA_BASE
  HIDPROBE_PROBE_BAR_ADDRESS
  HIDPROBE_I2C_CLOCK_HZ
  HIDPROBE_SCL_HZ
  HIDPROBE_FS_SPKLEN
  HIDPROBE_FS_SCL_HCNT
  HIDPROBE_FS_SCL_LCNT
  HIDPROBE_SDA_HOLD
  HIDPROBE_FUZZ_SANITIZERS
  HIDPROBE_FUZZ_TEST_RUNS)
set(HIDPROBE_TOOLS HIDPROBE_PYTHON HIDPROBE_QEMU HIDPROBE_SIGROK HIDPROBE_NINJA HIDPROBE_LLVM_OBJDUMP)

function(hidprobe_refuse_unknown_settings)
  get_cmake_property(cached CACHE_VARIABLES)
  set(unknown "")
  foreach(name IN LISTS cached)
    # A name given as -DNAME=VALUE is untyped until the project declares it.
    get_property(type CACHE "${name}" PROPERTY TYPE)
    if(name MATCHES "^HIDPROBE_" AND type STREQUAL "UNINITIALIZED" AND
       NOT name IN_LIST HIDPROBE_SETTINGS AND NOT name IN_LIST HIDPROBE_TOOLS)
      list(APPEND unknown "${name}")
      unset(${name} CACHE)
    endif()
  endforeach()
  if(unknown)
    list(JOIN unknown ", " names)
    list(JOIN HIDPROBE_SETTINGS "\n   " settings)
    message(FATAL_ERROR "${names}: no setting of this build has that name. Nothing was changed, and "
                        "the build builds as before. The settings are:\n   ${settings}\n")
  endif()
endfunction()
