# SPDX-License-Identifier: BSD-2-Clause-Patent
# The driver as firmware takes it: the image with its dependency expression and
# binary module description (scripts/module_package.py), the image's size
# budget, and the release folder.
include("${CMAKE_CURRENT_LIST_DIR}/CheckedSetting.cmake")

# The name of the driver's file in a firmware volume. Generated once for this
# driver (uuidgen); a platform that needs another name sets HIDPROBE_FILE_GUID.
set(HIDPROBE_DEFAULT_FILE_GUID "9857B282-C40D-4048-913E-0679450410F0")
# The debug flavour's file, under a name of its own so that a platform swaps one
# for the other and its logs tell them apart (HIDPROBE_DEBUG_FILE_GUID).
set(HIDPROBE_DEFAULT_DEBUG_FILE_GUID "4C0E539B-6DAB-411B-A697-9478F8C294FD")
include("${CMAKE_CURRENT_LIST_DIR}/ImageLayout.cmake")
# The image's measured size with the default probe table, rounded up to a
# multiple of the file alignment. Raise it when growth is meant, and say why
# in the commit.
set(HIDPROBE_DEFAULT_IMAGE_SIZE_BUDGET 2560)
# A probe table slot (an entry, or the terminator) is one ProbeEntry of
# initialised data (probe/ProbeTable.h asserts its size); the budget above is
# for the default table in HIDPROBE_DEFAULT_PROBE_TABLE_SLOTS slots
# (cmake/ProbeTable.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/ProbeTable.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/PlatformChecks.cmake")
set(HIDPROBE_PROBE_ENTRY_BYTES 34)
# The release folder is a package of its own: its declaration (<name>.dec)
# declares the probe table as a patchable PCD of the module. Generated once for
# this driver.
set(HIDPROBE_PACKAGE_GUID "2339BB40-4BD9-419E-8B8D-0B06EF825E7B")
set(HIDPROBE_TOKEN_SPACE "gHidProbeTokenSpaceGuid")
set(HIDPROBE_TOKEN_SPACE_GUID "2FE224C4-FF0A-4032-8B3D-0C4599B857DB")
set(HIDPROBE_PROBE_TABLE_PCD "PcdProbeTable")

# `name` is the setting's, for the message (HIDPROBE_FILE_GUID unless given).
function(hidprobe_check_file_guid guid)
  set(name HIDPROBE_FILE_GUID)
  if(ARGC GREATER 1)
    set(name "${ARGV1}")
  endif()
  # CMake's regular expressions have no {n}: spell the digit groups out.
  foreach(digits IN ITEMS 4 8 12)
    string(REPEAT "[0-9A-Fa-f]" ${digits} hex${digits})
  endforeach()
  if(NOT guid MATCHES "^${hex8}-${hex4}-${hex4}-${hex4}-${hex12}$")
    hidprobe_refuse_setting("${name} \"${guid}\" is not a GUID of the form "
                            "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX (hexadecimal digits)")
  endif()
endfunction()

# The two flavours' files may sit in one firmware volume, and a file GUID
# names one file.
function(hidprobe_check_debug_file_guid guid release_guid)
  hidprobe_check_file_guid("${guid}" HIDPROBE_DEBUG_FILE_GUID)
  string(TOUPPER "${guid}" upper)
  string(TOUPPER "${release_guid}" release_upper)
  if(upper STREQUAL release_upper)
    hidprobe_refuse_setting("HIDPROBE_DEBUG_FILE_GUID \"${guid}\" is the release's HIDPROBE_FILE_GUID: "
                            "the debug flavour's file needs a name of its own")
  endif()
endfunction()

function(hidprobe_check_size_budget bytes)
  if(NOT bytes MATCHES "^[1-9][0-9]*$")
    hidprobe_refuse_setting("HIDPROBE_IMAGE_SIZE_BUDGET \"${bytes}\" is not a number of bytes")
  endif()
endfunction()

# The size the image may reach with a probe table of `slots` slots, when it may
# reach `budget` bytes with the default table. Each further slot adds its 34
# bytes to the end of .data, which the table ends (probe/ProbeTable.h); .data
# grows in the file by whole units of the file alignment, so the cost is
# rounded up to them. Smaller tables keep the default's budget.
function(hidprobe_image_size_budget budget slots out)
  math(EXPR extra "${slots} - ${HIDPROBE_DEFAULT_PROBE_TABLE_SLOTS}")
  if(extra GREATER 0)
    set(unit ${HIDPROBE_IMAGE_FILE_ALIGNMENT})
    math(EXPR budget "${budget} + (${extra} * ${HIDPROBE_PROBE_ENTRY_BYTES} + ${unit} - 1) / ${unit} * ${unit}")
  endif()
  set(${out} ${budget} PARENT_SCOPE)
endfunction()

# Writes <image-dir>/<name>.depex, <name>.inf and <name>.dec (target
# module_package), and <debug-name>.depex and .inf for the debug flavour's
# image, a module of the same package whose note says where it reports; beside
# them the release folder's tools, for the probe table (ProbeTablePcd.cmake
# with ProbeTable.cmake) and the platform values (PlatformPcd.cmake with
# PlatformChecks.cmake), and the licence; and adds the target dist, part of
# every build, which puts the release files (cmake/ReleaseFiles.cmake) and
# their SHA-256 sums into <build>/dist/<name>/. The images' probe tables have
# `slots` slots and hold `table`; their platform values are `values`
# (NAME=VALUE items, in the order of HIDPROBE_PLATFORM_VALUES), their counts
# checked with IC_FS_SPKLEN at SPIKE_LENGTH.
#
# The release folder's README.txt (cmake/ReleaseReadme.txt.in) comes with the
# package: it names the values as the image holds them, the counts' SCL on
# I2C_CLOCK_HZ when they were computed for one (0: they were not), and
# DEBUG_PORT, where the debug flavour reports.
#
#   hidprobe_add_module_package(<name> <image-dir> <table> <slots> <values> SPIKE_LENGTH <n>
#                               I2C_CLOCK_HZ <hz> DEBUG_PORT <text> DEBUG <debug-name> <note>)
function(hidprobe_add_module_package name image_dir table slots values)
  cmake_parse_arguments(PARSE_ARGV 5 ARG "" "SPIKE_LENGTH;I2C_CLOCK_HZ;DEBUG_PORT" "DEBUG")
  list(GET ARG_DEBUG 0 debug_name)
  list(GET ARG_DEBUG 1 debug_note)
  find_program(HIDPROBE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  set(script "${CMAKE_SOURCE_DIR}/scripts/module_package.py")
  set(header "${CMAKE_SOURCE_DIR}/probe/Settings.h")
  hidprobe_probe_table_pcd_value("${table}" ${slots} table_value)
  # Each platform value with its type, for its PCD's declaration.
  set(value_arguments "")
  foreach(item IN LISTS HIDPROBE_PLATFORM_VALUES)
    string(REPLACE "|" ";" item "${item}")
    list(GET item 0 value_name)
    list(GET item 1 value_type)
    hidprobe_platform_value("${values}" ${value_name} built)
    list(APPEND value_arguments --platform-value "${value_name}:${value_type}:${built}")
  endforeach()
  set(outputs "")
  foreach(module IN ITEMS "${name}" "${debug_name}")
    set(module_outputs "${image_dir}/${module}.depex" "${image_dir}/${module}.inf")
    set(module_arguments --file-guid "${HIDPROBE_FILE_GUID}")
    set(readme_depends "")
    if(module STREQUAL name)
      set(readme_template "${CMAKE_SOURCE_DIR}/cmake/ReleaseReadme.txt.in")
      list(APPEND module_outputs "${image_dir}/${module}.dec" "${image_dir}/README.txt")
      list(APPEND module_arguments --readme-template "${readme_template}"
           --readme-field "DEBUG_FILE_GUID=${HIDPROBE_DEBUG_FILE_GUID}"
           --readme-field "DEBUG_PORT=${ARG_DEBUG_PORT}" --spike-length "${ARG_SPIKE_LENGTH}"
           --i2c-clock-hz "${ARG_I2C_CLOCK_HZ}")
      set(readme_depends "${readme_template}")
    else()
      set(module_arguments --file-guid "${HIDPROBE_DEBUG_FILE_GUID}" --package "${name}" --note "${debug_note}")
    endif()
    add_custom_command(
      OUTPUT ${module_outputs}
      COMMAND "${HIDPROBE_PYTHON}" "${script}" --name "${module}" ${module_arguments}
              --version "${PROJECT_VERSION}"
              --guid-header "${header}" --guid-name SettingsProtocolGuid
              --image "${image_dir}/${module}.efi" --map "${image_dir}/${module}.map"
              --table-symbol ProbeTable --table-value "${table_value}"
              --package-guid "${HIDPROBE_PACKAGE_GUID}"
              --token-space "${HIDPROBE_TOKEN_SPACE}=${HIDPROBE_TOKEN_SPACE_GUID}"
              --pcd-name "${HIDPROBE_PROBE_TABLE_PCD}" ${value_arguments} --out-dir "${image_dir}"
      DEPENDS "${script}" "${header}" "${image_dir}/${module}.efi" "${image_dir}/${module}.map" ${readme_depends}
      COMMENT "Dependency expression and module description of ${module}"
      VERBATIM)
    list(APPEND outputs ${module_outputs})
  endforeach()
  add_custom_target(module_package ALL DEPENDS ${outputs})
  add_dependencies(module_package firmware_images)

  # The probe-table tool runs the configure step's own checks, so a platform
  # that patches the table gets the same refusals and messages.
  configure_file("${CMAKE_SOURCE_DIR}/cmake/ProbeTable.cmake" "${image_dir}/ProbeTable.cmake" COPYONLY)
  set(HIDPROBE_MODULE_NAME "${name}")
  set(HIDPROBE_PROBE_TABLE_SLOTS "${slots}")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/ProbeTablePcd.cmake.in" "${image_dir}/ProbeTablePcd.cmake" @ONLY)
  # So does the platform-value tool, against the values the images hold.
  configure_file("${CMAKE_SOURCE_DIR}/cmake/PlatformChecks.cmake" "${image_dir}/PlatformChecks.cmake" COPYONLY)
  set(HIDPROBE_BUILT_PLATFORM_VALUES "${values}")
  set(HIDPROBE_BUILT_FS_SPKLEN "${ARG_SPIKE_LENGTH}")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/PlatformPcd.cmake.in" "${image_dir}/PlatformPcd.cmake" @ONLY)

  configure_file("${CMAKE_SOURCE_DIR}/LICENSE" "${image_dir}/LICENSE" COPYONLY)

  # The release folder follows every build, so that it never holds what an
  # earlier setting built (see also hidprobe_forget_stale_release).
  set(dist_dir "${CMAKE_BINARY_DIR}/dist/${name}")
  include("${CMAKE_SOURCE_DIR}/cmake/ReleaseFiles.cmake")
  hidprobe_release_files("${name}" "${name};${debug_name}" files)
  list(TRANSFORM files PREPEND "${image_dir}/")
  add_custom_command(
    OUTPUT "${dist_dir}/SHA256SUMS"
    COMMAND "${CMAKE_COMMAND}" "-DNAME=${name}" "-DMODULES=${name}|${debug_name}" "-DIMAGE_DIR=${image_dir}"
            "-DDIST_DIR=${dist_dir}" -P "${CMAKE_SOURCE_DIR}/cmake/Dist.cmake"
    DEPENDS ${files} "${CMAKE_SOURCE_DIR}/cmake/Dist.cmake" "${CMAKE_SOURCE_DIR}/cmake/ReleaseFiles.cmake"
    COMMENT "Release folder ${dist_dir}"
    VERBATIM)
  add_custom_target(dist ALL DEPENDS "${dist_dir}/SHA256SUMS")
  add_dependencies(dist firmware_images module_package)
endfunction()

# A configure step that changes a setting removes the release folder at once,
# so that a build that then fails leaves none rather than one of the earlier
# settings that passes its own sums. Called once every setting is declared.
function(hidprobe_forget_stale_release)
  set(settings "")
  foreach(setting IN LISTS HIDPROBE_SETTINGS)
    string(APPEND settings "${setting}=$CACHE{${setting}};")
  endforeach()
  if(NOT settings STREQUAL "$CACHE{HIDPROBE_DIST_SETTINGS}")
    file(REMOVE_RECURSE "${CMAKE_BINARY_DIR}/dist")
    set(HIDPROBE_DIST_SETTINGS "${settings}" CACHE INTERNAL "the settings the release folder was made with")
  endif()
endfunction()
