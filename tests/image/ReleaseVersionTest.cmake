# SPDX-License-Identifier: BSD-2-Clause-Patent
# The release's version, the project's, is the one every module description
# and the package declaration of the release folder carry, the one README.md
# names, and the newest release in CHANGELOG.md, whose every release is dated.
#   cmake -DVERSION=<version> -DSOURCE_DIR=<project> -DRELEASE_DIR=<release folder> -P ReleaseVersionTest.cmake
function(expect_version file pattern what)
  file(READ "${file}" text)
  string(REGEX MATCHALL "${pattern}" found "${text}")
  string(REGEX REPLACE "${pattern}" "\\1" versions "${found}")
  if(NOT versions)
    message(SEND_ERROR "${file} gives no ${what}")
  endif()
  foreach(version IN LISTS versions)
    if(NOT version STREQUAL VERSION)
      message(SEND_ERROR "${file} gives ${what} ${version}, not the release's ${VERSION}")
    endif()
  endforeach()
endfunction()

foreach(module IN ITEMS HidProbeDxe HidProbeDxe-debug)
  expect_version("${RELEASE_DIR}/${module}.inf" "VERSION_STRING *= *([^\n]*)" "VERSION_STRING")
endforeach()
expect_version("${RELEASE_DIR}/HidProbeDxe.dec" "PACKAGE_VERSION *= *([^\n]*)" "PACKAGE_VERSION")
expect_version("${SOURCE_DIR}/README.md" "Version ([0-9.]+)" "version")
# The first release heading is the newest; each heading names its version
# and its day, and the days run back in time.
file(STRINGS "${SOURCE_DIR}/CHANGELOG.md" releases REGEX "^## ")
list(GET releases 0 newest)
if(NOT newest MATCHES "^## ${VERSION} - ")
  message(SEND_ERROR "CHANGELOG.md begins with \"${newest}\", not the release's \"## ${VERSION} - YYYY-MM-DD\"")
endif()
set(later "9999-99-99")
foreach(release IN LISTS releases)
  if(NOT release MATCHES "^## [0-9]+(\\.[0-9]+)+ - ([0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9])$")
    message(SEND_ERROR "CHANGELOG.md: \"${release}\" is not \"## VERSION - YYYY-MM-DD\"")
  elseif(CMAKE_MATCH_2 STRGREATER later)
    message(SEND_ERROR "CHANGELOG.md: \"${release}\" is dated after the release above it (${later})")
  else()
    set(later "${CMAKE_MATCH_2}")
  endif()
endforeach()
