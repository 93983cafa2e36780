# SPDX-License-Identifier: BSD-2-Clause-Patent
# cmake -DIMAGE=<file> -DBUDGET=<bytes> -P ImageSizeBudget.cmake
# Fails when the image has grown past its budget, so that growth is decided
# (by raising HIDPROBE_IMAGE_SIZE_BUDGET) rather than noticed late.
if(NOT EXISTS "${IMAGE}")
  message(FATAL_ERROR "${IMAGE} has not been built")
endif()
file(SIZE "${IMAGE}" size)
get_filename_component(name "${IMAGE}" NAME)
if(size GREATER BUDGET)
  math(EXPR over "${size} - ${BUDGET}")
  message(FATAL_ERROR
    "${name} is ${size} bytes, ${over} over its budget of ${BUDGET} bytes.\n"
    "If the growth is meant, raise HIDPROBE_IMAGE_SIZE_BUDGET (cmake/ModulePackage.cmake) "
    "and say why; build/boot-cost-bench shows the size of each section.")
endif()
math(EXPR spare "${BUDGET} - ${size}")
message(STATUS "${name} is ${size} bytes of its budget of ${BUDGET} (${spare} spare)")
