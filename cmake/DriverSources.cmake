# SPDX-License-Identifier: BSD-2-Clause-Patent
# The driver's sources, shared by the firmware image and the host build.
# Paths are relative to the project root.
set(HIDPROBE_DRIVER_SOURCES
  startup/DriverEntry.cpp
  startup/CalibrationGate.cpp
  startup/CalibrationWindow.cpp
  startup/HobList.cpp
  pci/PciConfig.cpp
  pci/I2cControllers.cpp
  pci/ControllerResolution.cpp
  i2c/I2cWriteRead.cpp
  probe/PlatformWindows.cpp
  probe/ProbeHidDevices.cpp
  probe/Settings.cpp
  probe/WalkProbeTable.cpp
)

# The seam's real side, in the image only.
set(HIDPROBE_IMAGE_PLATFORM_SOURCES
  platform/x64/HardwareAccess.cpp
  platform/x64/LoadedImage.cpp
)

# The debug flavour's report, compiled into it alone, with the driver's own
# sources, all with HIDPROBE_DEBUG_REPORT defined. The port writer is built
# once for each report port (HIDPROBE_REPORT_PORT, HIDPROBE_REPORT_UART).
set(HIDPROBE_REPORT_SOURCES
  report/ReportLine.cpp
  report/ReportSteps.cpp
)
set(HIDPROBE_REPORT_PORT_SOURCE report/ReportPort.cpp)
# The seam's 8-bit port accesses, which only the report makes.
set(HIDPROBE_IMAGE_REPORT_PLATFORM_SOURCES
  platform/x64/IoPort8.cpp
)
