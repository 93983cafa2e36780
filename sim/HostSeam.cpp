// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/HostSeam.h"

#include <cstdio>
#include <cstdlib>

#include "HardwareAccess.h"
#include "LoadedImage.h"
#include "sim/Platform.h"

namespace sim {
namespace {
// Only one platform is bound at a time. A second binding replaces the first, and destroying either
// binding clears it.
Platform *bound = nullptr;

Platform &Bound() {
  // Hardware access with nothing bound stops the process with a message, instead of going through
  // a null pointer.
  if (bound == nullptr) {
    std::fprintf(stderr, "driver touched hardware with no simulated platform bound\n");
    std::abort();
  }
  return *bound;
}
}  // namespace

HostSeamBinding::HostSeamBinding(Platform &platform) { bound = &platform; }
HostSeamBinding::~HostSeamBinding() { bound = nullptr; }

}  // namespace sim

using sim::Bound;

// The access width is passed in bytes, and the wider value that comes back is cut to the caller's
// type.
UINT8 MmioRead8(UINT64 Address) { return static_cast<UINT8>(Bound().Read(Address, 1)); }
UINT16 MmioRead16(UINT64 Address) { return static_cast<UINT16>(Bound().Read(Address, 2)); }
UINT32 MmioRead32(UINT64 Address) { return static_cast<UINT32>(Bound().Read(Address, 4)); }
VOID MmioWrite8(UINT64 Address, UINT8 Value) { Bound().Write(Address, 1, Value); }
VOID MmioWrite16(UINT64 Address, UINT16 Value) { Bound().Write(Address, 2, Value); }
VOID MmioWrite32(UINT64 Address, UINT32 Value) { Bound().Write(Address, 4, Value); }
// Port, timestamp, CPUID, pause, flags and interrupt primitives forward one-to-one to the bound
// platform's model.
UINT32 IoRead32(UINT16 Port) { return Bound().ReadPort32(Port); }
UINT8 IoRead8(UINT16 Port) { return Bound().ReadPort8(Port); }
VOID IoWrite8(UINT16 Port, UINT8 Value) { Bound().WritePort8(Port, Value); }
UINT64 ReadTsc() { return Bound().ReadTsc(); }
UINT32 CpuidEax(UINT32 Leaf) { return Bound().Cpuid(Leaf); }
VOID CpuPause() { Bound().Pause(); }
UINT64 ReadEflags() { return Bound().ReadFlags(); }
VOID DisableInterrupts() { Bound().Cli(); }
VOID EnableInterrupts() { Bound().Sti(); }
// The image bounds are plain fields on the platform, read at the time of the call.
UINT64 LoadedImageBase() { return Bound().loadedImageBase; }
UINT64 LoadedImageEnd() { return Bound().loadedImageEnd; }
