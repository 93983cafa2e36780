# SPDX-License-Identifier: BSD-2-Clause-Patent
# Cross build of the firmware image: freestanding C++ for x86-64, COFF objects
# linked by lld-link into a PE32+ boot-service driver.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

find_program(HIDPROBE_CLANG clang++-19 REQUIRED)
find_program(HIDPROBE_LLD_LINK lld-link-19 REQUIRED)
find_program(HIDPROBE_LLVM_AR llvm-ar-19 REQUIRED)

set(CMAKE_CXX_COMPILER "${HIDPROBE_CLANG}")
set(CMAKE_LINKER "${HIDPROBE_LLD_LINK}")
set(CMAKE_AR "${HIDPROBE_LLVM_AR}")
# Nothing links without the driver's own entry point: check the compiler with
# a library instead of a program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# No library, no exceptions, no unwind tables, no stack probes or cookies, no
# SSE (firmware does not save vector state for drivers), no red zone.
# The Windows target gives COFF objects and the Microsoft x64 convention that
# UEFI uses. (The uefi target of this clang cannot build for x86-64.)
set(CMAKE_CXX_FLAGS_INIT
  "--target=x86_64-unknown-windows -ffreestanding -nostdinc -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables \
-fno-stack-protector -mno-stack-arg-probe -mgeneral-regs-only -mno-red-zone")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Oz")

# CMake gives a clang that targets Windows (and so simulates MSVC) no
# dependency-file flags on the Generic system, and Ninja then records no
# header for any object: a changed header would leave the old image in
# place. Ask the compiler for the dependency file that Ninja reads.
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")

set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_LINKER> <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /out:<TARGET>")
