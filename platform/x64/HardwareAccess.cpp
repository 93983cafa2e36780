// The seam's real side, linked into the firmware image. Memory-mapped accesses
// go through volatile pointers of the exact width: the compiler may neither
// merge, split nor drop them. The functions stay out of line, so a caller's
// read-modify-write stays one load and one separate store.
#include "HardwareAccess.h"

UINT8 MmioRead8(UINT64 Address) { return *reinterpret_cast<volatile UINT8 *>(Address); }
UINT16 MmioRead16(UINT64 Address) { return *reinterpret_cast<volatile UINT16 *>(Address); }
UINT32 MmioRead32(UINT64 Address) { return *reinterpret_cast<volatile UINT32 *>(Address); }

VOID MmioWrite8(UINT64 Address, UINT8 Value) {
  *reinterpret_cast<volatile UINT8 *>(Address) = Value;
}
VOID MmioWrite16(UINT64 Address, UINT16 Value) {
  *reinterpret_cast<volatile UINT16 *>(Address) = Value;
}
VOID MmioWrite32(UINT64 Address, UINT32 Value) {
  *reinterpret_cast<volatile UINT32 *>(Address) = Value;
}

UINT32 IoRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

UINT64 ReadTsc() {
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return (static_cast<UINT64>(High) << 32) | Low;
}

UINT8 PhysicalAddressBits() {
  UINT32 Eax = 0x80000008, Ebx, Ecx = 0, Edx;
  __asm__ __volatile__("cpuid" : "+a"(Eax), "=b"(Ebx), "+c"(Ecx), "=d"(Edx));
  return static_cast<UINT8>(Eax);
}

VOID CpuPause() { __asm__ __volatile__("pause" ::: "memory"); }

UINT64 ReadEflags() {
  UINT64 Flags;
  __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(Flags)::"memory");
  return Flags;
}

// The memory clobbers keep the compiler from moving device accesses across the
// points where interrupts are masked and unmasked.
VOID DisableInterrupts() { __asm__ __volatile__("cli" ::: "memory"); }
VOID EnableInterrupts() { __asm__ __volatile__("sti" ::: "memory"); }
