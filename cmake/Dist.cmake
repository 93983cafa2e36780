# cmake -DNAME=<module> -DIMAGE_DIR=<dir> -DDIST_DIR=<dir> -P Dist.cmake
# The release folder: the image, its dependency expression, module description
# and package declaration, the tool that writes a probe-table setting for a
# platform description, and SHA256SUMS for them (`sha256sum -c SHA256SUMS`
# checks it). The folder is made afresh so that nothing stale ships with the
# release.
set(files "${NAME}.efi" "${NAME}.depex" "${NAME}.inf" "${NAME}.dec" ProbeTablePcd.cmake ProbeTable.cmake)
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
