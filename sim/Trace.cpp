// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "sim/Trace.h"

#include <cstdio>

namespace sim {

// Mnemonics for the ops that Describe prints without operands, and for the Tsc and Flags lines.
std::string OpName(Op op) {
  switch (op) {
    case Op::Read: return "R";
    case Op::Write: return "W";
    case Op::PortRead: return "IN";
    case Op::Tsc: return "RDTSC";
    case Op::Pause: return "PAUSE";
    case Op::Flags: return "PUSHF";
    case Op::Cli: return "CLI";
    case Op::Sti: return "STI";
    case Op::Service: return "CALL";
    case Op::Cpuid: return "CPUID";
    case Op::PortWrite: return "OUT";
  }
  // Reached only for a value that is none of the enumerators.
  return "?";
}

std::string Describe(const Access &a) {
  char text[160];
  const double us = static_cast<double>(a.time) / kMicrosecond;
  // Two hex digits per byte: a 2-byte read prints its width as R16 and its value as four digits,
  // such as 0x0006.
  const int digits = a.width * 2;
  switch (a.op) {
    case Op::Read:
      // "%-2d" pads the bit width, so R8 and R16 lines start their addresses in the same column.
      std::snprintf(text, sizeof text, "R%-2d 0x%016llx -> 0x%0*llx", a.width * 8,
                    static_cast<unsigned long long>(a.address), digits,
                    static_cast<unsigned long long>(a.value));
      break;
    case Op::Write:
      std::snprintf(text, sizeof text, "W%-2d 0x%016llx <- 0x%0*llx", a.width * 8,
                    static_cast<unsigned long long>(a.address), digits,
                    static_cast<unsigned long long>(a.value));
      break;
    case Op::PortRead:
    case Op::PortWrite: {
      const bool read = a.op == Op::PortRead;
      // Port reads and writes differ only in mnemonic and arrow. A 1-byte write of 0x41 to port
      // 0x402 prints as "OUT8  port 0x0402 <- 0x41".
      std::snprintf(text, sizeof text, "%s%-2d port 0x%04llx %s 0x%0*llx", read ? "IN" : "OUT",
                    a.width * 8, static_cast<unsigned long long>(a.address), read ? "->" : "<-",
                    digits, static_cast<unsigned long long>(a.value));
      break;
    }
    case Op::Service:
      // The address is the slot's offset in the boot-services table.
      std::snprintf(text, sizeof text, "CALL boot service +0x%03llx -> 0x%016llx",
                    static_cast<unsigned long long>(a.address),
                    static_cast<unsigned long long>(a.value));
      break;
    case Op::Cpuid:
      std::snprintf(text, sizeof text, "CPUID 0x%08llx -> eax 0x%08llx",
                    static_cast<unsigned long long>(a.address),
                    static_cast<unsigned long long>(a.value));
      break;
    case Op::Tsc:
    case Op::Flags:
      std::snprintf(text, sizeof text, "%s -> 0x%llx", OpName(a.op).c_str(),
                    static_cast<unsigned long long>(a.value));
      break;
    // Pause, Cli and Sti carry no operands and print as their mnemonic alone.
    default:
      std::snprintf(text, sizeof text, "%s", OpName(a.op).c_str());
      break;
  }
  char line[200];
  // The text is left-justified in 52 columns so the times line up. snprintf truncates at the
  // buffer's size.
  std::snprintf(line, sizeof line, "%-52s @ %.3fus", text, us);
  return line;
}

// With a sink set, every access goes to it, and neither the entries nor the drop count change.
// Otherwise, accesses beyond the limit are only counted.
void Trace::Record(const Access &access) {
  if (sink_) {
    sink_(access);
  } else if (entries_.size() < limit_) {
    entries_.push_back(access);
  } else {
    ++dropped_;
  }
}

}  // namespace sim
