// SPDX-License-Identifier: BSD-2-Clause-Patent
// The few x86-64 instructions that the image runner must see before the
// emulated CPU executes them: those that reach the processor state the
// simulated platform owns (time-stamp counter, interrupt flag, spin-wait hint),
// and those that reach anything the platform does not model at all. Everything
// else runs as the emulator executes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace runner {

enum class X64Special {
  None,        // executes on the emulated CPU
  Rdtsc,       // the platform's counter, in EDX:EAX
  Pushfq,      // the platform's RFLAGS, pushed
  Cli,         // the platform's interrupt flag
  Sti,
  Pause,
  Cpuid,       // the platform's processor identification, in EAX to EDX
  Unmodelled,  // would reach state or hardware that the platform does not model
};

struct X64Instruction {
  X64Special special = X64Special::None;
  std::string name;  // the mnemonic, for Unmodelled
};

// Classifies the instruction in `bytes` (`size` bytes long, as the emulator
// decoded it). Port input (in) and 8-bit port output (out) are not special:
// the emulator hands them over with their port and width.
X64Instruction ClassifyX64(const std::uint8_t *bytes, std::size_t size);

}  // namespace runner
