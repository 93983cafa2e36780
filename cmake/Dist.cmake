# cmake -DNAME=<package> [-DMODULES=<module>|<module>...] -DIMAGE_DIR=<dir> -DDIST_DIR=<dir> -P Dist.cmake
# The release folder: each module's image, dependency expression and module
# description (the release's, NAME, and its debug flavour's), the package
# declaration, the tool that writes a probe-table setting for a platform
# description, and SHA256SUMS for them (`sha256sum -c SHA256SUMS` checks it).
# The folder is made afresh so that nothing stale ships with the release.
if(NOT DEFINED MODULES)
  set(MODULES "${NAME}")
endif()
string(REPLACE "|" ";" MODULES "${MODULES}")
set(files "")
foreach(module IN LISTS MODULES)
  list(APPEND files "${module}.efi" "${module}.depex" "${module}.inf")
endforeach()
list(APPEND files "${NAME}.dec" ProbeTablePcd.cmake ProbeTable.cmake)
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
