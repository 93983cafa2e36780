// SPDX-License-Identifier: BSD-2-Clause-Patent
// The access trace: everything the driver did to the platform, in order, with
// the exact width and the simulated time of each access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/Clock.h"

namespace sim {

enum class Op : std::uint8_t {
  Read,       // memory-mapped device read
  Write,      // memory-mapped device write
  PortRead,   // I/O port read (32 bits; 8 bits for the debug flavour's report port)
  Tsc,        // time-stamp counter read
  Pause,      // spin-wait hint
  Flags,      // RFLAGS read
  Cli,        // interrupts masked
  Sti,        // interrupts unmasked
  Service,    // boot-service call; address is the slot's offset in the table
  Cpuid,      // CPUID; address is the leaf, value what EAX returned
  PortWrite,  // 8-bit I/O port write: the debug flavour's report
};

struct Access {
  Op op;
  std::uint8_t width;  // bytes, for reads and writes of memory and ports
  std::uint64_t address;
  std::uint64_t value;
  Picoseconds time;

  bool operator==(const Access &) const = default;
};

// An access of the debug flavour's report port: an 8-bit port write or read.
// The release image makes none; its other port reads are 32 bits wide.
inline bool IsReportPortAccess(const Access &access) {
  return (access.op == Op::PortWrite || access.op == Op::PortRead) && access.width == 1;
}

// One line: "R16 0x00000000C00A9004 -> 0x0006  @ 1.250us".
std::string Describe(const Access &access);
std::string OpName(Op op);

class Trace {
 public:
  // A runaway run must not exhaust memory: beyond the limit accesses are only
  // counted. 2^23 accesses of 32 bytes, 256 MiB, hold every preset and every
  // fault of the fault matrix with the default probe table at the default
  // counter rate: the longest, a controller that never reports itself
  // enabled, makes 6.2 million.
  static constexpr std::size_t kDefaultLimit = std::size_t{1} << 23;

  void Record(const Access &access);
  // Hands every access to `sink` instead of keeping it: a run of millions of
  // accesses can then be compared with a kept one as it is made, without a
  // second copy of them all. Entries() stays empty and nothing is dropped.
  void StreamTo(std::function<void(const Access &)> sink) { sink_ = std::move(sink); }
  // Room for every access the limit keeps, taken before a long run: the
  // trace then never copies itself as it grows (a third of a long run's
  // time), and the room takes physical memory only as accesses fill it.
  void ReserveToLimit() { entries_.reserve(limit_); }
  const std::vector<Access> &Entries() const { return entries_; }
  std::size_t Dropped() const { return dropped_; }
  void Clear() { entries_.clear(); dropped_ = 0; }
  void SetLimit(std::size_t limit) { limit_ = limit; }
  std::size_t Limit() const { return limit_; }

 private:
  std::vector<Access> entries_;
  std::size_t dropped_ = 0;
  std::size_t limit_ = kDefaultLimit;
  std::function<void(const Access &)> sink_;
};

}  // namespace sim
