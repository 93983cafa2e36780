# The driver as firmware takes it: the image with its dependency expression and
# binary module description (scripts/module_package.py), the image's size
# budget, and the release folder.
include("${CMAKE_CURRENT_LIST_DIR}/CheckedSetting.cmake")

# The name of the driver's file in a firmware volume. Generated once for this
# driver (uuidgen); a platform that needs another name sets HIDPROBE_FILE_GUID.
set(HIDPROBE_DEFAULT_FILE_GUID "9857B282-C40D-4048-913E-0679450410F0")
include("${CMAKE_CURRENT_LIST_DIR}/ImageLayout.cmake")
# The image's measured size with the default probe table, rounded up to a
# multiple of the file alignment. Raise it when growth is meant, and say why
# in the commit.
set(HIDPROBE_DEFAULT_IMAGE_SIZE_BUDGET 2432)
# A probe table slot (an entry, or the terminator) is one ProbeEntry of
# initialised data (probe/ProbeTable.h asserts its size); the budget above is
# for the default table in HIDPROBE_DEFAULT_PROBE_TABLE_SLOTS slots
# (cmake/ProbeTable.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/ProbeTable.cmake")
set(HIDPROBE_PROBE_ENTRY_BYTES 34)
set(HIDPROBE_MODULE_VERSION "1.0")
# The release folder is a package of its own: its declaration (<name>.dec)
# declares the probe table as a patchable PCD of the module. Generated once for
# this driver.
set(HIDPROBE_PACKAGE_GUID "2339BB40-4BD9-419E-8B8D-0B06EF825E7B")
set(HIDPROBE_TOKEN_SPACE "gHidProbeTokenSpaceGuid")
set(HIDPROBE_TOKEN_SPACE_GUID "2FE224C4-FF0A-4032-8B3D-0C4599B857DB")
set(HIDPROBE_PROBE_TABLE_PCD "PcdProbeTable")

function(hidprobe_check_file_guid guid)
  # CMake's regular expressions have no {n}: spell the digit groups out.
  foreach(digits IN ITEMS 4 8 12)
    string(REPEAT "[0-9A-Fa-f]" ${digits} hex${digits})
  endforeach()
  if(NOT guid MATCHES "^${hex8}-${hex4}-${hex4}-${hex4}-${hex12}$")
    hidprobe_refuse_setting("HIDPROBE_FILE_GUID \"${guid}\" is not a GUID of the form "
                            "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX (hexadecimal digits)")
  endif()
endfunction()

function(hidprobe_check_size_budget bytes)
  if(NOT bytes MATCHES "^[1-9][0-9]*$")
    hidprobe_refuse_setting("HIDPROBE_IMAGE_SIZE_BUDGET \"${bytes}\" is not a number of bytes")
  endif()
endfunction()

# The size the image may reach with a probe table of `slots` slots, when it may
# reach `budget` bytes with the default table. Each further slot adds its 34
# bytes to .data, and the object after the table may move by up to 7 more
# bytes to keep its alignment; .data grows in the file by whole units of the
# file alignment, so the cost is rounded up to them. Smaller tables keep the
# default's budget.
function(hidprobe_image_size_budget budget slots out)
  math(EXPR extra "${slots} - ${HIDPROBE_DEFAULT_PROBE_TABLE_SLOTS}")
  if(extra GREATER 0)
    set(unit ${HIDPROBE_IMAGE_FILE_ALIGNMENT})
    math(EXPR budget "${budget} + (${extra} * ${HIDPROBE_PROBE_ENTRY_BYTES} + 7 + ${unit} - 1) / ${unit} * ${unit}")
  endif()
  set(${out} ${budget} PARENT_SCOPE)
endfunction()

# Writes <image-dir>/<name>.depex, <name>.inf and <name>.dec (target
# module_package) and beside them the probe-table tool of the release folder
# (ProbeTablePcd.cmake with ProbeTable.cmake), and adds the target dist, which
# puts the image, these files and their SHA-256 sums into <build>/dist/<name>/.
# The image's probe table has `slots` slots and holds `table`.
function(hidprobe_add_module_package name image_dir table slots)
  find_program(HIDPROBE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
  set(script "${CMAKE_SOURCE_DIR}/scripts/module_package.py")
  set(header "${CMAKE_SOURCE_DIR}/probe/Settings.h")
  hidprobe_probe_table_pcd_value("${table}" ${slots} table_value)
  add_custom_command(
    OUTPUT "${image_dir}/${name}.depex" "${image_dir}/${name}.inf" "${image_dir}/${name}.dec"
    COMMAND "${HIDPROBE_PYTHON}" "${script}" --name "${name}" --file-guid "${HIDPROBE_FILE_GUID}"
            --version "${HIDPROBE_MODULE_VERSION}"
            --guid-header "${header}" --guid-name SettingsProtocolGuid
            --image "${image_dir}/${name}.efi" --map "${image_dir}/${name}.map"
            --table-symbol ProbeTable --table-value "${table_value}"
            --package-guid "${HIDPROBE_PACKAGE_GUID}"
            --token-space "${HIDPROBE_TOKEN_SPACE}=${HIDPROBE_TOKEN_SPACE_GUID}"
            --pcd-name "${HIDPROBE_PROBE_TABLE_PCD}" --out-dir "${image_dir}"
    DEPENDS "${script}" "${header}" "${image_dir}/${name}.efi" "${image_dir}/${name}.map"
    COMMENT "Dependency expression, module description and package declaration of ${name}"
    VERBATIM)
  add_custom_target(module_package ALL DEPENDS "${image_dir}/${name}.depex" "${image_dir}/${name}.inf"
                                               "${image_dir}/${name}.dec")
  add_dependencies(module_package firmware_images)

  # The probe-table tool runs the configure step's own checks, so a platform
  # that patches the table gets the same refusals and messages.
  configure_file("${CMAKE_SOURCE_DIR}/cmake/ProbeTable.cmake" "${image_dir}/ProbeTable.cmake" COPYONLY)
  set(HIDPROBE_MODULE_NAME "${name}")
  set(HIDPROBE_PROBE_TABLE_SLOTS "${slots}")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/ProbeTablePcd.cmake.in" "${image_dir}/ProbeTablePcd.cmake" @ONLY)

  add_custom_target(dist
    COMMAND "${CMAKE_COMMAND}" "-DNAME=${name}" "-DIMAGE_DIR=${image_dir}"
            "-DDIST_DIR=${CMAKE_BINARY_DIR}/dist/${name}" -P "${CMAKE_SOURCE_DIR}/cmake/Dist.cmake"
    VERBATIM)
  add_dependencies(dist firmware_images module_package)
endfunction()
