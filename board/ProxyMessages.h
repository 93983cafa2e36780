// SPDX-License-Identifier: BSD-2-Clause-Patent
// The messages of QEMU's PCI proxy device (x-pci-proxy-dev, QEMU 7.2), as
// they travel over the Unix stream socket between QEMU and the process that
// serves the function. Each message is a 16-byte header (a command and the
// byte count of the body behind it) and the body; file descriptors ride on
// the header as SCM_RIGHTS. Both sides are the same x86-64 machine, so the
// layout is the host's own: little-endian, natural alignment, the padding
// spelled out below.
#pragma once

#include <cstddef>
#include <cstdint>

namespace board::proxy {

enum class Command : std::int32_t {
  SyncSystemMemory = 0,  // guest RAM as memfds: no reply
  Return = 1,            // the reply to every command that waits for one
  ConfigWrite = 2,
  ConfigRead = 3,
  BarWrite = 4,
  BarRead = 5,
  SetInterruptFds = 6,   // INTx eventfds (assert, resample): no reply
  DeviceReset = 7,
};

// The most descriptors one message carries.
constexpr unsigned kMaxFds = 8;

struct Header {
  std::int32_t command;
  std::uint32_t padding;  // the body is 8-byte aligned
  std::uint64_t bodySize;
};
static_assert(sizeof(Header) == 16);
static_assert(offsetof(Header, bodySize) == 8);

// A configuration access of `length` bytes (1, 2 or 4) at `offset`; `value`
// is the data of a write.
struct ConfigAccess {
  std::uint32_t offset;
  std::uint32_t value;
  std::int32_t length;
};
static_assert(sizeof(ConfigAccess) == 12);
static_assert(offsetof(ConfigAccess, length) == 8);

// An access of `size` bytes inside one of the function's BARs. `address` is
// the bus address (where the BAR is mapped plus the offset into it), `memory`
// tells a memory BAR from an I/O BAR.
struct BarAccess {
  std::uint64_t address;
  std::uint64_t value;
  std::uint32_t size;
  std::uint8_t memory;
  std::uint8_t padding[3];
};
static_assert(sizeof(BarAccess) == 24);
static_assert(offsetof(BarAccess, size) == 16 && offsetof(BarAccess, memory) == 20);

// Where each descriptor of the message maps into guest-physical memory.
struct SystemMemory {
  std::uint64_t guestAddress[kMaxFds];
  std::uint64_t size[kMaxFds];
  std::int64_t fileOffset[kMaxFds];
};
static_assert(sizeof(SystemMemory) == 192);

// The body of a Return: the value read, or 0 (all ones for a failed access).
using ReturnValue = std::uint64_t;

constexpr std::size_t kLargestBody = sizeof(SystemMemory);

}  // namespace board::proxy
