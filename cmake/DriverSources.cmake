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
  probe/ProbeHidDevices.cpp
  probe/Settings.cpp
  probe/WalkProbeTable.cpp
)

# The seam's real side, in the image only.
set(HIDPROBE_IMAGE_PLATFORM_SOURCES
  platform/x64/HardwareAccess.cpp
)
