// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "board/ComparedSequence.h"

#include <algorithm>
#include <cstdio>

#include "board/AccessLog.h"
#include "board/BoardCase.h"
#include "sim/I2cController.h"

namespace board {

namespace {

// Register windows are 4 KiB, each at a multiple of its size.
constexpr std::uint64_t kWindowOffsetMask = 0xFFF;

// Whether `access` is a read or write of register `offset` of a controller
// (and not a configuration access, which ECAM carries).
bool IsRegister(const sim::Access &access, std::uint32_t offset, const sim::PlatformValues &values) {
  const bool memory = access.op == sim::Op::Read || access.op == sim::Op::Write;
  // Windows are 4 KiB aligned, so the low 12 bits are the register offset: an access at
  // 0x...c00a9010 is register 0x010.
  return memory && !IsConfiguration(access, values) && (access.address & kWindowOffsetMask) == offset;
}

bool IsRead(const sim::Access &access, std::uint32_t offset, const sim::PlatformValues &values) {
  return access.op == sim::Op::Read && IsRegister(access, offset, values);
}

bool IsStatusRead(const sim::Access &access, const sim::PlatformValues &values) {
  return IsRead(access, sim::dw::IC_STATUS, values) || IsRead(access, sim::dw::IC_INTR_STAT, values) ||
         IsRead(access, sim::dw::IC_RAW_INTR_STAT, values);
}

bool IsEnableWrite(const sim::Access &access, const sim::PlatformValues &values) {
  return access.op == sim::Op::Write && IsRegister(access, sim::dw::IC_ENABLE, values);
}

// Whether the transfer whose data step is at `data` ended by an abort: the
// driver clears it before it turns the controller off.
bool EndedByAbort(const std::vector<ComparedStep> &steps, std::size_t data) {
  // Only Access steps are scanned; a Wait or the next Data step ends the search with no abort, as
  // does an IC_ENABLE access before any read of IC_CLR_TX_ABRT.
  for (std::size_t i = data + 1; i < steps.size() && steps[i].kind == ComparedStep::Kind::Access; ++i) {
    // Steps after the data are the transfer's own register accesses.
    const sim::Access &a = steps[i].access;
    if ((a.address & kWindowOffsetMask) == sim::dw::IC_ENABLE) return false;
    if (a.op == sim::Op::Read && (a.address & kWindowOffsetMask) == sim::dw::IC_CLR_TX_ABRT) return true;
  }
  return false;
}

std::string Hex(const std::vector<std::uint64_t> &values) {
  std::string text;
  for (const std::uint64_t value : values) {
    char part[24];
    // Values are written in hex without a prefix, separated by single spaces: {0x100, 0x2a} gives
    // "100 2a".
    std::snprintf(part, sizeof part, "%s%llx", text.empty() ? "" : " ", static_cast<unsigned long long>(value));
    text += part;
  }
  return text;
}

bool Begins(const std::vector<std::uint64_t> &shorter, const std::vector<std::uint64_t> &longer) {
  return shorter.size() <= longer.size() && std::equal(shorter.begin(), shorter.end(), longer.begin());
}

ComparedStep Step(ComparedStep::Kind kind, const sim::Access &access) {
  ComparedStep step;
  step.kind = kind;
  step.access = access;
  return step;
}

// The time is left out, as the two runs' times differ.
bool SameAccess(const sim::Access &a, const sim::Access &b) {
  return a.op == b.op && a.width == b.width && a.address == b.address && a.value == b.value;
}

}  // namespace

void ComparedSequence::Add(const sim::Access &access) {
  // The window's base address keys the enabled set, so each controller is tracked on its own.
  const std::uint64_t window = access.address & ~kWindowOffsetMask;
  if (IsEnableWrite(access, values_)) {
    // The controller is enabled from the write that sets IC_ENABLE bit 0 to
    // the write that clears it: that is where the transfer's loop polls.
    if ((access.value & 1) != 0) {
      enabledWindows_.insert(window);
    } else {
      enabledWindows_.erase(window);
    }
  } else if (IsStatusRead(access, values_) && enabledWindows_.count(window) != 0) {
    // Returning before inData_ is cleared lets a dropped status read fall between IC_DATA_CMD
    // accesses without splitting the Data step.
    ++statusReads_;
    return;
  }
  if (IsRegister(access, sim::dw::IC_DATA_CMD, values_)) {
    // The first IC_DATA_CMD access after any other kept step opens a Data step; later ones add to
    // it, writes to `commands` and reads to `bytes`.
    if (!inData_) {
      steps_.push_back(Step(ComparedStep::Kind::Data, access));
      inData_ = true;
    }
    (access.op == sim::Op::Write ? steps_.back().commands : steps_.back().bytes).push_back(access.value);
    return;
  }
  // Any other access ends the data, so the next IC_DATA_CMD access opens a new step.
  inData_ = false;
  if (IsRead(access, sim::dw::IC_ENABLE_STATUS, values_)) {
    ComparedStep *last = steps_.empty() ? nullptr : &steps_.back();
    // A read of the same address and width right after a Wait step extends it: the step keeps the
    // latest read, whose value ended the wait, and counts the reads.
    if (last != nullptr && last->kind == ComparedStep::Kind::Wait && last->access.address == access.address &&
        last->access.width == access.width) {
      last->access = access;
      ++last->reads;
    } else {
      steps_.push_back(Step(ComparedStep::Kind::Wait, access));
    }
    return;
  }
  steps_.push_back(Step(ComparedStep::Kind::Access, access));
}

std::string Describe(const ComparedStep &step) {
  switch (step.kind) {
    case ComparedStep::Kind::Access:
      return Untimed(step.access);
    case ComparedStep::Kind::Wait:
      return Untimed(step.access) + " (a wait of " + std::to_string(step.reads) + " reads)";
    case ComparedStep::Kind::Data:
      break;
  }
  char address[24];
  std::snprintf(address, sizeof address, "0x%016llx", static_cast<unsigned long long>(step.access.address));
  return std::string("IC_DATA_CMD ") + address + ": " + std::to_string(step.commands.size()) + " commands [" +
         Hex(step.commands) + "], " + std::to_string(step.bytes.size()) + " bytes [" + Hex(step.bytes) + "]";
}

std::optional<StepDifference> FirstDifference(const std::vector<ComparedStep> &board,
                                              const std::vector<ComparedStep> &runner) {
  const std::size_t common = std::min(board.size(), runner.size());
  for (std::size_t i = 0; i < common; ++i) {
    const ComparedStep &a = board[i], &b = runner[i];
    const bool data = a.kind == ComparedStep::Kind::Data;
    // Data steps are compared by their first access's address alone; their contents are checked
    // below. Every other step is compared whole but for its time.
    if (a.kind != b.kind || (data ? a.access.address != b.access.address : !SameAccess(a.access, b.access))) {
      return StepDifference{i, "a different access"};
    }
    if (!data) continue;
    if (a.bytes != b.bytes) return StepDifference{i, "different bytes received"};
    if (a.commands == b.commands) continue;
    // The shorter-prefix rule applies only when both runs ended that transfer by an abort.
    const bool aborted = EndedByAbort(board, i) && EndedByAbort(runner, i);
    if (!aborted) return StepDifference{i, "different commands written, in a transfer that no abort ended"};
    // After an abort, commands [a b] against [a b c d] agree, while [a x] against [a b c] part.
    if (!Begins(a.commands, b.commands) && !Begins(b.commands, a.commands)) {
      return StepDifference{i, "commands that part before the abort"};
    }
  }
  if (board.size() != runner.size()) {
    // The index is the shorter reduction's length, one past its last step.
    return StepDifference{common, board.size() < runner.size() ? "the board's driver made fewer"
                                                               : "the board's driver made more"};
  }
  return std::nullopt;
}

}  // namespace board
