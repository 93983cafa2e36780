// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "board/ServedFunction.h"

#include <unistd.h>

#include "sim/I2cController.h"

namespace board {

namespace {

// Bit 10 of the PCI Command register, Interrupt Disable.
constexpr std::uint16_t kCommandInterruptDisable = 1u << 10;
constexpr std::uint32_t kConfigSpaceSize = 0x1000;

// Width 8 is special-cased because shifting a 64-bit one by 64 is undefined. Width 2 gives 0xFFFF.
std::uint64_t AllOnes(unsigned width) { return width >= 8 ? ~0ULL : (1ULL << (8 * width)) - 1; }

// A function's configuration space is 4 KiB; the proxy passes the offset as
// the guest gave it, so the end is found without adding to it (0xFFFFFFFC
// plus 4 wraps to 0).
void CheckConfig(const proxy::ConfigAccess &access) {
  const bool width = access.length == 1 || access.length == 2 || access.length == 4;
  // The length is checked first, so a bad length is never cast. A 4-byte access needs an offset
  // divisible by 4 and at most 0xFFC.
  if (!width || access.offset % static_cast<std::uint32_t>(access.length) != 0 ||
      access.offset > kConfigSpaceSize - static_cast<std::uint32_t>(access.length)) {
    throw ProtocolError("a configuration access of " + std::to_string(access.length) +
                        " bytes at offset " + std::to_string(access.offset));
  }
}

void CheckBar(const proxy::BarAccess &access) {
  // Only 1, 2, 4 or 8 bytes pass, and those are the sizes that AllOnes and the window later see.
  if (access.size != 1 && access.size != 2 && access.size != 4 && access.size != 8) {
    throw ProtocolError("a BAR access of " + std::to_string(access.size) + " bytes");
  }
}

// The window BAR0 names, when the function decodes memory there.
sim::MmioDevice *Decoded(sim::PciFunction &function, const proxy::BarAccess &access,
                         std::uint64_t *offset) {
  sim::MmioDevice *window = function.Window();
  // I/O accesses claim nothing, and neither does a function without a window or with memory
  // decoding off.
  if (window == nullptr || access.memory == 0 || !function.DecodesMemory()) return nullptr;
  const std::uint64_t base = function.Bar0();
  // The range is checked from the offset, so address plus size is never formed. With base
  // 0xFE000000 and a 0x100-byte window, 8 bytes at 0xFE0000FC are refused, since 0xFC + 8 > 0x100.
  if (access.address < base || access.address - base + access.size > window->WindowSize()) return nullptr;
  *offset = access.address - base;
  return window;
}

}  // namespace

ServedFunction::~ServedFunction() {
  // The function owns both eventfds once SetInterruptFds has handed them over.
  if (assert_ >= 0) close(assert_);
  if (resample_ >= 0) close(resample_);
}

void ServedFunction::Reset(std::unique_ptr<sim::Platform> model) {
  model_ = std::move(model);
  // A fresh model gets a fresh watch. line_ goes back to false so that the next assertion is
  // counted and signalled anew.
  watch_.Reset();
  line_ = false;
}

// Guest accesses go to the given counter. All others go to beforeReset.
void ServedFunction::Count(bool guest, std::size_t &counter) { ++(guest ? counter : counts_.beforeReset); }

std::uint64_t ServedFunction::ReadConfig(sim::PciFunction &function, const proxy::ConfigAccess &access,
                                         sim::Picoseconds at, bool guest, AccessLog &log) {
  CheckConfig(access);
  const auto width = static_cast<std::uint8_t>(access.length);
  // The offset fits 16 bits because CheckConfig kept it below 0x1000.
  const std::uint64_t value = function.ReadConfig(static_cast<std::uint16_t>(access.offset), width);
  const sim::Access read{sim::Op::Read, width, EcamAddress(place_, access.offset, model_->Values()), value, at};
  // Only the guest's accesses reach the watch, but every read is logged at its ECAM address.
  if (guest) watch_.Before(function, read);
  Count(guest, counts_.config);
  log.Access(read);
  return value;
}

void ServedFunction::WriteConfig(sim::PciFunction &function, const proxy::ConfigAccess &access,
                                 sim::Picoseconds at, bool guest, AccessLog &log) {
  CheckConfig(access);
  const auto width = static_cast<std::uint8_t>(access.length);
  const sim::Access write{sim::Op::Write, width, EcamAddress(place_, access.offset, model_->Values()),
                          access.value & AllOnes(width), at};
  // Before runs ahead of the write so the first access finds the configuration untouched. After
  // follows it to see what the write changed.
  if (guest) watch_.Before(function, write);
  function.WriteConfig(static_cast<std::uint16_t>(access.offset), width, write.value);
  Count(guest, counts_.config);
  log.Access(write);
  if (guest) watch_.After(function, write);
}

std::uint64_t ServedFunction::ReadBar(sim::PciFunction &function, const proxy::BarAccess &access,
                                      sim::Picoseconds at, bool guest, AccessLog &log) {
  CheckBar(access);
  std::uint64_t offset = 0;
  sim::MmioDevice *window = Decoded(function, access, &offset);
  // Where the function decodes nothing the read goes unclaimed on the bus.
  const std::uint64_t value = window != nullptr ? window->Read(offset, access.size) & AllOnes(access.size)
                                                : AllOnes(access.size);
  // An unclaimed read returns all ones of its width, such as 0xFFFFFFFF for 4 bytes, and is
  // counted as unclaimed.
  Count(guest, counts_.registers);
  if (window == nullptr) ++counts_.unclaimed;
  // Memory BAR accesses are logged as reads and I/O BAR accesses as port reads, both at the bus
  // address.
  log.Access({access.memory != 0 ? sim::Op::Read : sim::Op::PortRead, static_cast<std::uint8_t>(access.size),
              access.address, value, at});
  return value;
}

void ServedFunction::WriteBar(sim::PciFunction &function, const proxy::BarAccess &access, sim::Picoseconds at,
                              bool guest, AccessLog &log) {
  CheckBar(access);
  std::uint64_t offset = 0;
  sim::MmioDevice *window = Decoded(function, access, &offset);
  const std::uint64_t value = access.value & AllOnes(access.size);
  // An unclaimed write is dropped, but it is still counted and logged.
  if (window != nullptr) window->Write(offset, access.size, value);
  Count(guest, counts_.registers);
  if (window == nullptr) ++counts_.unclaimed;
  log.Access({access.memory != 0 ? sim::Op::Write : sim::Op::PortWrite, static_cast<std::uint8_t>(access.size),
              access.address, value, at});
}

void ServedFunction::SetInterruptFds(int assert, int resample) {
  // Takes ownership of the new pair, closing any earlier one. A -1 leaves that descriptor unset.
  if (assert_ >= 0) close(assert_);
  if (resample_ >= 0) close(resample_);
  assert_ = assert;
  resample_ = resample;
}

// An eventfd counts what is written to it: one write asks for one injection.
void ServedFunction::Signal() {
  if (assert_ < 0) return;
  const std::uint64_t one = 1;
  // Writes the 8-byte counter value 1. A failed write is ignored.
  [[maybe_unused]] const ssize_t written = write(assert_, &one, sizeof one);
}

void ServedFunction::UpdateInterrupt(sim::PciFunction &function, sim::Picoseconds at, bool resampled,
                                     AccessLog &log) {
  const bool now = InterruptAsserted(function);
  // A rising edge signals, counts and logs. While the line stays asserted, a resample signals
  // again without counting a new interrupt.
  if (now && (!line_ || resampled)) {
    Signal();
    if (!line_) {
      ++counts_.interrupts;
      log.Event(at, PlaceName(place_) + " INTx asserted");
    }
  } else if (!now && line_) {
    log.Event(at, PlaceName(place_) + " INTx deasserted");
  }
  // line_ keeps the level for the next edge check.
  line_ = now;
}

bool InterruptAsserted(sim::PciFunction &function) {
  // Only a function whose window is an I2C controller can assert.
  auto *controller = dynamic_cast<sim::I2cController *>(function.Window());
  // There is no interrupt outside power state 0, or while Interrupt Disable is set in Command.
  if (controller == nullptr || function.PowerState() != 0 ||
      (function.Command() & kCommandInterruptDisable) != 0) {
    return false;
  }
  // Any nonzero IC_INTR_STAT asserts the line.
  return controller->Peek(sim::dw::IC_INTR_STAT) != 0;
}

}  // namespace board
