// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "runner/X64Instructions.h"

namespace runner {
namespace {

X64Instruction Unmodelled(const char *name) { return {X64Special::Unmodelled, name}; }

// Opcodes behind the 0F escape.
X64Instruction ClassifyTwoByte(const std::uint8_t *bytes, std::size_t size, std::size_t at) {
  if (at >= size) return {};
  switch (bytes[at]) {
    case 0x31: return {X64Special::Rdtsc, "rdtsc"};
    case 0x01:
      if (at + 1 < size && bytes[at + 1] == 0xF9) return Unmodelled("rdtscp");
      return Unmodelled("system instruction (0f 01 group)");
    case 0x00: return Unmodelled("system instruction (0f 00 group)");
    case 0x05: return Unmodelled("syscall");
    case 0x06: return Unmodelled("clts");
    case 0x07: return Unmodelled("sysret");
    case 0x08: return Unmodelled("invd");
    case 0x09: return Unmodelled("wbinvd");
    case 0x0B: return Unmodelled("ud2");
    case 0x20:
    case 0x22: return Unmodelled("mov to or from a control register");
    case 0x21:
    case 0x23: return Unmodelled("mov to or from a debug register");
    case 0x30: return Unmodelled("wrmsr");
    case 0x32: return Unmodelled("rdmsr");
    case 0x33: return Unmodelled("rdpmc");
    case 0x34: return Unmodelled("sysenter");
    case 0x35: return Unmodelled("sysexit");
    case 0xA2: return {X64Special::Cpuid, "cpuid"};
    default: return {};
  }
}

}  // namespace

X64Instruction ClassifyX64(const std::uint8_t *bytes, std::size_t size) {
  bool operandSize = false, repeat = false, rexB = false;
  std::size_t at = 0;
  for (; at < size; ++at) {
    const std::uint8_t prefix = bytes[at];
    if (prefix == 0x66) {
      operandSize = true;
    } else if (prefix == 0xF3) {
      repeat = true;
    } else if (prefix != 0xF2 && prefix != 0xF0 && prefix != 0x67 && prefix != 0x2E &&
               prefix != 0x36 && prefix != 0x3E && prefix != 0x26 && prefix != 0x64 &&
               prefix != 0x65) {
      break;
    }
  }
  // A REX prefix comes last, right before the opcode.
  if (at < size && (bytes[at] & 0xF0) == 0x40) rexB = (bytes[at++] & 1) != 0;
  if (at >= size) return {};

  switch (bytes[at]) {
    case 0x0F: return ClassifyTwoByte(bytes, size, at + 1);
    // PAUSE is "rep nop"; with REX.B the same opcode is an exchange with r8.
    case 0x90: return repeat && !rexB ? X64Instruction{X64Special::Pause, "pause"} : X64Instruction{};
    case 0x9C:
      return operandSize ? Unmodelled("pushf of 16 bits") : X64Instruction{X64Special::Pushfq, "pushfq"};
    // Loading RFLAGS would change the interrupt flag behind the platform's back.
    case 0x9D: return Unmodelled("popf");
    case 0xFA: return {X64Special::Cli, "cli"};
    case 0xFB: return {X64Special::Sti, "sti"};
    case 0xF4: return Unmodelled("hlt");
    // An 8-bit out reaches the platform through the emulator's port hook, as
    // in does; the platform models no wider one.
    case 0xE7:
    case 0xEF: return Unmodelled(operandSize ? "out of 16 bits" : "out of 32 bits");
    case 0x6C:
    case 0x6D: return Unmodelled("ins");
    case 0x6E:
    case 0x6F: return Unmodelled("outs");
    case 0xCC: return Unmodelled("int3");
    case 0xCD: return Unmodelled("int");
    case 0xF1: return Unmodelled("int1");
    case 0xCF: return Unmodelled("iret");
    default: return {};
  }
}

}  // namespace runner
