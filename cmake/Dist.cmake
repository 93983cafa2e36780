# SPDX-License-Identifier: BSD-2-Clause-Patent
# cmake -DNAME=<package> [-DMODULES=<module>|<module>...] -DIMAGE_DIR=<dir> -DDIST_DIR=<dir> -P Dist.cmake
# The release folder: the files of cmake/ReleaseFiles.cmake from the image
# folder, and SHA256SUMS for them (`sha256sum -c SHA256SUMS` checks it). The
# folder is made afresh so that nothing stale ships with the release.
include("${CMAKE_CURRENT_LIST_DIR}/ReleaseFiles.cmake")
if(NOT DEFINED MODULES)
  set(MODULES "${NAME}")
endif()
string(REPLACE "|" ";" MODULES "${MODULES}")
hidprobe_release_files("${NAME}" "${MODULES}" files)
foreach(file IN LISTS files)
  if(NOT EXISTS "${IMAGE_DIR}/${file}")
    message(FATAL_ERROR "${IMAGE_DIR}/${file} has not been built")
  endif()
endforeach()

file(REMOVE_RECURSE "${DIST_DIR}")
file(MAKE_DIRECTORY "${DIST_DIR}")
set(sums "")
foreach(file IN LISTS files)
  file(COPY "${IMAGE_DIR}/${file}" DESTINATION "${DIST_DIR}")
  file(SHA256 "${DIST_DIR}/${file}" sum)
  string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE "${DIST_DIR}/SHA256SUMS" "${sums}")
message(STATUS "${DIST_DIR}:\n${sums}")
