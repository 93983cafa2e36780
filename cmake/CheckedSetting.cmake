# SPDX-License-Identifier: BSD-2-Clause-Patent
# Build settings that a refused value cannot break. A value that its check
# refuses stops the configure step, but the cache keeps the last value that
# was accepted, so the next `make` builds as before; the refusal says so, and
# how to go back to the default. Every such setting takes `default` for its
# default, which is also what it starts with: a build that never set it
# follows the project's default when that changes.
#
#   hidprobe_begin_setting(<name> <default> <how-to-reset> <doc>)
#   ...checks of ${<name>}, refusing with hidprobe_refuse_setting()...
#   hidprobe_accept_setting(<name>)
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/KnownSettings.cmake")

# Stops the configure step with `text` (and any further parts, appended) and,
# inside a setting's checks, what became of the setting and how to go back.
function(hidprobe_refuse_setting text)
  foreach(part IN LISTS ARGN)
    string(APPEND text "${part}")
  endforeach()
  message(FATAL_ERROR "${text}${HIDPROBE_REFUSAL_HINT}")
endfunction()

# Sets <name> in the caller to the value asked for, with `default` replaced by
# <default>, and puts the cache entry back to the last accepted value until
# hidprobe_accept_setting(<name>) accepts the new one.
function(hidprobe_begin_setting name default reset doc)
  if(NOT name IN_LIST HIDPROBE_SETTINGS)
    message(FATAL_ERROR "${name} is missing from HIDPROBE_SETTINGS in cmake/KnownSettings.cmake, "
                        "so -D${name}=... would be refused as no setting")
  endif()
  set(${name} default CACHE STRING "${doc}")
  set(requested "$CACHE{${name}}")
  set(kept default)
  if(DEFINED CACHE{${name}_ACCEPTED})
    set(kept "$CACHE{${name}_ACCEPTED}")
  endif()
  set(${name} "${kept}" CACHE STRING "${doc}" FORCE)

  set(value "${requested}")
  if(requested STREQUAL "default")
    set(value "${default}")
  endif()
  set(kept_text "\"${kept}\"")
  if(kept STREQUAL "default")
    set(kept_text "\"${default}\" (the default)")
  endif()
  # CMake reflows a message's text but leaves indented lines as they are.
  string(CONCAT hint "\nNothing was changed: the build keeps ${name} ${kept_text} and builds "
                     "as before. To go back to the default:\n   ${reset}\n")
  set(HIDPROBE_REFUSAL_HINT "${hint}" PARENT_SCOPE)
  set(${name} "${value}" PARENT_SCOPE)
  set(_hidprobe_${name}_requested "${requested}" PARENT_SCOPE)
  set(_hidprobe_${name}_doc "${doc}" PARENT_SCOPE)
endfunction()

# Stores the value that passed its checks and says what the build now uses
# (QUIET: the caller says it).
function(hidprobe_accept_setting name)
  set(requested "${_hidprobe_${name}_requested}")
  set(${name} "${requested}" CACHE STRING "${_hidprobe_${name}_doc}" FORCE)
  set(${name}_ACCEPTED "${requested}" CACHE INTERNAL "the last value of ${name} that was accepted")
  set(origin "")
  if(requested STREQUAL "default")
    set(origin " (the default)")
  endif()
  if(NOT "${ARGN}" STREQUAL "QUIET")
    message(STATUS "${name}: ${${name}}${origin}")
  endif()
endfunction()
