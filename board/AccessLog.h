// SPDX-License-Identifier: BSD-2-Clause-Patent
// The server's log: every access it serves, a line each in the simulator's
// trace notation with its model time ("R32 0x00000000c00a9010 -> 0xfe702004
// @ 12.345us"; configuration accesses at their ECAM addresses, whichever way
// the guest reached them), and between them the proxy's other messages as
// lines that begin with "# ".
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "sim/Trace.h"

namespace board {

class AccessLog {
 public:
  explicit AccessLog(std::FILE *out) : out_(out) {}

  void Access(const sim::Access &access);
  void Event(sim::Picoseconds at, const std::string &text);

 private:
  std::FILE *out_;
};

// A log line read back: the access it records, or nothing for an event line
// or a line of another form.
std::optional<sim::Access> ParseAccess(const std::string &line);

// The access as the log has it without its time ("R32 0x... -> 0x...").
std::string Untimed(const sim::Access &access);

}  // namespace board
