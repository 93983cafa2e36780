# cmake -DSOURCE_DIR=<project> -P IncludeLayersTest.cmake
# The entry point sits on top of the driver: it calls the probe, and the
# probe, the PCI access and the transfer reach the module pointers through
# include/. No include of theirs may run back up into startup/.
set(offenders "")
foreach(part IN ITEMS probe pci i2c)
  file(GLOB sources "${SOURCE_DIR}/${part}/*.cpp" "${SOURCE_DIR}/${part}/*.h")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"startup/")
    foreach(line IN LISTS includes)
      file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
      list(APPEND offenders "${name}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " listed)
  message(FATAL_ERROR "includes that run back up into startup/:\n  ${listed}")
endif()
