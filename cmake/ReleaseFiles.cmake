# SPDX-License-Identifier: BSD-2-Clause-Patent
# The files of the release folder, SHA256SUMS aside, as the build writes them
# into its image folder: for each module (the release and its debug flavour)
# its image, the linker map of its build (what a person debugging a board
# reads, and what hidprobe-sim --image runs the image with), its dependency
# expression and module description; the package declaration, the tools that
# write a probe-table setting and platform values for a platform description,
# with the checks they share with the build, and the licence, which a binary's
# redistribution must carry.
#
#   hidprobe_release_files(<package> "<module>;<module>..." <out>)
include_guard(GLOBAL)

function(hidprobe_release_files name modules out)
  set(files "")
  foreach(module IN LISTS modules)
    list(APPEND files "${module}.efi" "${module}.map" "${module}.depex" "${module}.inf")
  endforeach()
  list(APPEND files "${name}.dec" ProbeTablePcd.cmake ProbeTable.cmake PlatformPcd.cmake PlatformChecks.cmake LICENSE)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()
