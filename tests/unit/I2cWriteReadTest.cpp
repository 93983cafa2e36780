// SPDX-License-Identifier: BSD-2-Clause-Patent
// The write-then-read transfer on the controller model with the HID device on
// its bus: outcomes, the register steps access by access, and the bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "i2c/I2cWriteRead.h"
#include "sim/HostSeam.h"
#include "sim/I2cBoard.h"
#include "sim/Presets.h"
#include "support/I2cTransferSteps.h"
#include "support/TraceExpect.h"

using namespace testsupport;
using sim::HidI2cDevice;
using sim::I2cController;

namespace {

constexpr std::uint64_t kBase = sim::ControllerBar0AtBoot(1);
constexpr std::uint8_t kUntouched = 0xEE;
const std::vector<std::uint8_t> kProbeRegister = {0x01, 0x00};

std::uint64_t Reg(std::uint32_t offset) { return kBase + offset; }

// The default board bound to the seam, controller 1 out of reset as the
// caller leaves it, and one transfer's arguments and results.
struct Rig {
  sim::Platform platform;
  sim::HostSeamBinding binding{platform};
  TransferCall call;
  std::vector<std::uint8_t> buffer;

  Rig() {
    // A transfer that never ends fails its test when the simulated time
    // budget runs out.
    platform.SetAbortHandler([](const std::string &reason) { throw sim::RunAborted{reason}; });
    sim::BuildDefaultBoard(platform);
    Controller().Write(sim::dw::RESETS, 4, 7);
  }

  I2cController &Controller() { return *sim::ControllerModel(platform, 1); }
  HidI2cDevice &Device() { return *sim::HidDevice(platform); }

  // Puts a controller built from `setup` behind controller 1's BAR0, with the
  // HID device on its bus.
  I2cController &ReplaceController(sim::I2cControllerSetup setup) {
    setup.heldInReset = false;
    auto controller = std::make_shared<I2cController>(platform.clock(), setup);
    controller->bus().Attach(sim::kHidDeviceAddress, std::make_shared<HidI2cDevice>());
    sim::Controller(platform, 1)->AttachWindow(controller);
    return *controller;
  }

  // One counter tick per picosecond: the deadline comes 1.6 ms of simulated
  // time after the enabling write.
  void FastCounter() { platform.tscHz = 1'000'000'000'000; }

  EFI_STATUS Transfer(const TransferCall &c) {
    call = c;
    buffer.assign(32, kUntouched);
    // A buffer is never NULL, even with nothing in it.
    static const UINT8 nothing = 0;
    return I2cWriteRead(c.registerBase, c.targetAddress, static_cast<UINT16>(c.write.size()),
                        c.write.empty() ? &nothing : c.write.data(), c.readLength, buffer.data());
  }

  EFI_STATUS ProbeTransfer() { return Transfer({kBase, sim::kHidDeviceAddress, kProbeRegister, 30}); }

  std::vector<sim::Access> Accesses() const { return TransferAccesses(platform.trace()); }
  TransferReplay Replay() const { return ReplayTransfer(Accesses(), 0, call); }

  std::vector<std::uint32_t> DataCommandWrites() const {
    std::vector<std::uint32_t> words;
    for (const sim::Access &a : DeviceAccesses(platform.trace())) {
      if (a.op == sim::Op::Write && a.address == Reg(sim::dw::IC_DATA_CMD)) {
        words.push_back(static_cast<std::uint32_t>(a.value));
      }
    }
    return words;
  }

  std::string Bus() {
    Controller().Sync();
    return sim::DescribeBytes(Controller().record().Symbols());
  }
};

std::vector<std::uint8_t> Descriptor(std::size_t count) {
  const sim::HidDescriptor d = sim::DefaultHidDescriptor();
  return {d.begin(), d.begin() + static_cast<std::ptrdiff_t>(count)};
}

// `stored`, then the buffer as it was.
std::vector<std::uint8_t> BufferAfter(std::vector<std::uint8_t> stored) {
  stored.resize(32, kUntouched);
  return stored;
}

std::vector<std::uint32_t> ReadCommands(unsigned count) {
  std::vector<std::uint32_t> words(count, 0x100);
  if (count != 0) words.back() = 0x300;
  return words;
}

std::vector<std::uint32_t> ProbeCommands() {
  std::vector<std::uint32_t> words = {0x01, 0x00};
  for (std::uint32_t word : ReadCommands(30)) words.push_back(word);
  return words;
}

TEST(I2cWriteReadTest, ReadsTheDescriptorOfAPresentDeviceStepByStep) {
  Rig rig;
  EXPECT_EQ(rig.ProbeTransfer(), EFI_SUCCESS);
  EXPECT_EQ(rig.buffer, BufferAfter(Descriptor(30)));
  EXPECT_EQ(rig.DataCommandWrites(), ProbeCommands());

  // Every access, polls included, as the steps call for it.
  const TransferReplay replay = rig.Replay();
  EXPECT_TRUE(replay.followed) << replay.mismatch;
  EXPECT_EQ(replay.end, rig.Accesses().size()) << "accesses after the transfer";
  EXPECT_EQ(replay.status, EFI_SUCCESS);
  EXPECT_EQ(replay.stored, Descriptor(30));

  // Presence test, set-up, the wait for enable (the controller's lag makes it
  // poll twice) and the first pass.
  const auto accesses = DeviceAccesses(rig.platform.trace());
  ASSERT_GT(accesses.size(), 40u);
  EXPECT_TRUE(StepsAre({accesses.begin(), accesses.begin() + 17}, {
      R32(Reg(0x00), 0x7F), R32(Reg(0x00), 0x7F),
      W32(Reg(0x6C), 0), R32(Reg(0x40)), R32(Reg(0x54)),
      W32(Reg(0x7C), 0x002C002C), W32(Reg(0x1C), 0x6E), W32(Reg(0x20), 0xCF),
      W32(Reg(0x04), 0x10), W32(Reg(0x00), 0x65), W32(Reg(0x6C), 1),
      R32(Reg(0x9C), 0), R32(Reg(0x9C), 1),
      R32(Reg(0x34), 0x10), R32(Reg(0x70), 0x06), W32(Reg(0x10), 0x01), R32(Reg(0x70)),
  }));
  // The last pass finds the bus idle; the disable sequence follows, and its
  // bound adds no access. The raw interrupt state shows, besides TX_EMPTY,
  // the START, STOP and activity that the mask hides.
  EXPECT_TRUE(StepsAre({accesses.end() - 7, accesses.end()}, {
      R32(Reg(0x34), 0x710), R32(Reg(0x70), 0x06), R32(Reg(0x70), 0x06),
      R32(Reg(0x6C), 1), W32(Reg(0x6C), 0), R32(Reg(0x9C), 1), R32(Reg(0x9C), 0),
  }));
  EXPECT_FALSE(rig.Controller().Enabled());
  EXPECT_TRUE(rig.platform.UnclaimedAccesses().empty());

  EXPECT_EQ(rig.Bus(),
            "S 10W+ 01+ 00+ Sr 10R+ 1e+ 00+ 00+ 01+ 52+ 01+ 02+ 00+ 03+ 00+ 20+ 00+ 04+ 00+ "
            "00+ 00+ 05+ 00+ 06+ 00+ 5a+ 1e+ 31+ 0a+ 02+ 01+ 00+ 00+ 00+ 00- P");
  EXPECT_EQ(rig.Device().Received(), kProbeRegister);
}

TEST(I2cWriteReadTest, RefusesANullBufferWithoutTouchingTheController) {
  Rig rig;
  const UINT8 out[2] = {1, 0};
  UINT8 in[4] = {};
  EXPECT_EQ(I2cWriteRead(kBase, 0x10, 2, nullptr, 4, in), EFI_INVALID_PARAMETER);
  EXPECT_EQ(I2cWriteRead(kBase, 0x10, 2, out, 4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(I2cWriteRead(kBase, 0x10, 0, nullptr, 0, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(rig.platform.trace().Entries().empty());
}

// A register block that does not answer is read, never written.
TEST(I2cWriteReadTest, PresenceTestFailsWithoutAWrite) {
  const struct {
    const char *name;
    std::function<void(Rig &)> setup;
    std::uint64_t base;
    std::vector<Step> steps;
  } cases[] = {
      {"IC_CON reads all ones", [](Rig &r) { r.Controller().faults.conReadsAs = ~0u; },
       kBase, {R32(Reg(0), 0xFFFFFFFF)}},
      {"nothing decodes the block", [](Rig &) {}, 0xFE600000, {R32(0xFE600000, 0xFFFFFFFF)}},
      {"IC_CON reads zero", [](Rig &r) { r.Controller().faults.conReadsAs = 0u; },
       kBase, {R32(Reg(0), 0), R32(Reg(0), 0)}},
      {"controller held in reset", [](Rig &r) { r.Controller().Write(sim::dw::RESETS, 4, 0); },
       kBase, {R32(Reg(0), 0), R32(Reg(0), 0)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig);
    EXPECT_EQ(rig.Transfer({c.base, 0x10, kProbeRegister, 30}), EFI_DEVICE_ERROR);
    EXPECT_TRUE(StepsAre(DeviceAccesses(rig.platform.trace()), c.steps));
    EXPECT_EQ(rig.buffer, BufferAfter({}));
  }
}

enum class Ends { Disabled, LeftEnabled, NeverConfirmedDisabled };

struct OutcomeCase {
  const char *name;
  std::function<void(Rig &)> setup;
  std::vector<std::uint8_t> write;
  std::uint16_t readLength;
  EFI_STATUS status;
  std::vector<std::uint8_t> stored;  // then the buffer as it was
  Ends ends;
  std::optional<std::vector<std::uint32_t>> commands;  // IC_DATA_CMD writes, when checked
  std::optional<std::string> bus;                      // the bytes on the bus, when checked
};

void ExpectOutcome(const OutcomeCase &c) {
  SCOPED_TRACE(c.name);
  Rig rig;
  c.setup(rig);
  const EFI_STATUS status = rig.Transfer({kBase, sim::kHidDeviceAddress, c.write, c.readLength});

  EXPECT_EQ(status, c.status) << std::hex << status;
  EXPECT_EQ(rig.buffer, BufferAfter(c.stored));
  if (c.commands) EXPECT_EQ(rig.DataCommandWrites(), *c.commands);
  if (c.bus) EXPECT_EQ(rig.Bus(), *c.bus);

  const TransferReplay replay = rig.Replay();
  EXPECT_TRUE(replay.followed) << replay.mismatch;
  EXPECT_EQ(replay.end, rig.Accesses().size()) << "accesses after the transfer";
  EXPECT_EQ(replay.status, status);
  EXPECT_EQ(replay.stored, c.stored);

  I2cController &controller = rig.Controller();
  switch (c.ends) {
    case Ends::Disabled:
      EXPECT_FALSE(controller.Enabled());
      EXPECT_EQ(controller.Peek(sim::dw::IC_ENABLE), 0u);
      break;
    case Ends::LeftEnabled:
      EXPECT_TRUE(replay.enabledLeft);
      EXPECT_EQ(controller.Peek(sim::dw::IC_ENABLE), 1u);
      EXPECT_EQ(controller.Peek(sim::dw::IC_TAR), 0x10u);
      EXPECT_EQ(controller.Peek(sim::dw::IC_CON), 0x65u);
      break;
    case Ends::NeverConfirmedDisabled:
      EXPECT_EQ(replay.disablePolls, 10'000u);
      EXPECT_EQ(controller.Peek(sim::dw::IC_ENABLE), 0u);
      break;
  }
}

// Fault knobs with the fast counter, so that a deadline comes soon.
std::function<void(Rig &)> Fault(std::function<void(sim::I2cControllerFaults &)> change) {
  return [change](Rig &r) {
    r.FastCounter();
    change(r.Controller().faults);
  };
}

std::function<void(Rig &)> DeviceHoldsClockAfter(unsigned bytes) {
  return [bytes](Rig &r) {
    r.FastCounter();
    r.Device().stopAfterBytes = bytes;
    r.Device().stopMode = HidI2cDevice::StopMode::HoldClock;
  };
}

void Nothing(Rig &) {}

TEST(I2cWriteReadTest, AbortsAndTimeOutsKeepTheBytesTakenAndDisableTheController) {
  const OutcomeCase cases[] = {
      {"no device acknowledges the address", [](Rig &r) { sim::RemoveHidDevice(r.platform); },
       kProbeRegister, 30, EFI_DEVICE_ERROR, {}, Ends::Disabled, {}, "S 10W- P"},
      {"the second write byte is not acknowledged", [](Rig &r) { r.Device().stopAfterBytes = 1; },
       kProbeRegister, 30, EFI_DEVICE_ERROR, {}, Ends::Disabled, {}, "S 10W+ 01+ 00- P"},
      {"an abort after five bytes read keeps them",
       Fault([](auto &f) { f.abortAfterBytes = 2 + 5; }),
       kProbeRegister, 30, EFI_DEVICE_ERROR, Descriptor(5), Ends::Disabled, {},
       "S 10W+ 01+ 00+ Sr 10R+ 1e+ 00+ 00+ 01+ 52+ P"},
      {"a time-out after seven bytes read keeps them", DeviceHoldsClockAfter(2 + 7),
       kProbeRegister, 30, EFI_TIMEOUT, Descriptor(7), Ends::NeverConfirmedDisabled,
       ProbeCommands(), {}},
      {"the deadline passes in the loop: ACTIVITY never clears",
       Fault([](auto &f) { f.activityNeverClears = true; }),
       kProbeRegister, 30, EFI_TIMEOUT, Descriptor(30), Ends::Disabled, ProbeCommands(), {}},
      {"the deadline passes in the wait for enable",
       Fault([](auto &f) { f.enableStatusNeverSet = true; }),
       kProbeRegister, 30, EFI_TIMEOUT, {}, Ends::LeftEnabled, ReadCommands(0), ""},
      {"a transmit FIFO kept full: nothing is queued", Fault([](auto &f) { f.txFifoKeptFull = true; }),
       kProbeRegister, 30, EFI_TIMEOUT, {}, Ends::Disabled, ReadCommands(0), ""},
      {"a receive FIFO that never fills", Fault([](auto &f) { f.rxFifoNeverFills = true; }),
       kProbeRegister, 30, EFI_TIMEOUT, {}, Ends::Disabled, ProbeCommands(), {}},
  };
  for (const OutcomeCase &c : cases) ExpectOutcome(c);
}

TEST(I2cWriteReadTest, LengthsShapeTheCommandStream) {
  const OutcomeCase cases[] = {
      {"ReadLength 0: the last write byte carries STOP", Nothing,
       kProbeRegister, 0, EFI_SUCCESS, {}, Ends::Disabled, std::vector<std::uint32_t>{0x01, 0x200},
       "S 10W+ 01+ 00+ P"},
      {"ReadLength 1: the only read command carries STOP", Nothing,
       kProbeRegister, 1, EFI_SUCCESS, Descriptor(1), Ends::Disabled,
       std::vector<std::uint32_t>{0x01, 0x00, 0x300}, "S 10W+ 01+ 00+ Sr 10R+ 1e- P"},
      {"WriteLength 0: reads from the first command", Nothing,
       {}, 3, EFI_SUCCESS, {0, 0, 0}, Ends::Disabled, ReadCommands(3), "S 10R+ 00+ 00+ 00- P"},
      {"WriteLength 0, ReadLength 1", Nothing,
       {}, 1, EFI_SUCCESS, {0}, Ends::Disabled, ReadCommands(1), "S 10R+ 00- P"},
      {"nothing to write or read", Nothing,
       {}, 0, EFI_SUCCESS, {}, Ends::Disabled, ReadCommands(0), ""},
      {"one write byte and nothing to read", Nothing,
       {0x7A}, 0, EFI_SUCCESS, {}, Ends::Disabled, std::vector<std::uint32_t>{0x27A}, "S 10W+ 7a+ P"},
  };
  for (const OutcomeCase &c : cases) ExpectOutcome(c);
}

TEST(I2cWriteReadTest, ControllerStateLeftByOthersOrStuck) {
  std::vector<std::uint8_t> tenThenOnes = Descriptor(10);
  tenThenOnes.resize(30, 0xFF);
  const OutcomeCase cases[] = {
      {"an abort pending from an earlier use is cleared by the set-up",
       [](Rig &r) { r.Controller().LeaveAbortPending(); },
       kProbeRegister, 30, EFI_SUCCESS, Descriptor(30), Ends::Disabled, ProbeCommands(), {}},
      {"a device that lets go after 12 bytes reads as ones: the transfer itself succeeds",
       [](Rig &r) { r.Device().stopAfterBytes = 12; },
       kProbeRegister, 30, EFI_SUCCESS, tenThenOnes, Ends::Disabled, ProbeCommands(), {}},
      {"a complete transfer whose controller never confirms it is off is not a success",
       [](Rig &r) { r.Controller().faults.enableStatusNeverCleared = true; },
       kProbeRegister, 30, EFI_TIMEOUT, Descriptor(30), Ends::NeverConfirmedDisabled,
       ProbeCommands(), {}},
      {"IC_ENABLE reads 0: the disable still clears bit 0 rather than flipping it",
       [](Rig &r) { r.Controller().faults.stuck[sim::dw::IC_ENABLE] = {1, 0}; },
       kProbeRegister, 30, EFI_SUCCESS, Descriptor(30), Ends::Disabled, ProbeCommands(), {}},
      {"RFNE reads 1 and ACTIVITY 0: bytes counted early, every read command still queued",
       [](Rig &r) {
         r.Controller().faults.stuck[sim::dw::IC_STATUS] = {
             sim::dw::STATUS_RFNE | sim::dw::STATUS_ACTIVITY, sim::dw::STATUS_RFNE};
       },
       kProbeRegister, 30, EFI_SUCCESS, std::vector<std::uint8_t>(30, 0), Ends::Disabled,
       ProbeCommands(), {}},
      {"an abort keeps its status when the controller never confirms it is off",
       [](Rig &r) {
         sim::RemoveHidDevice(r.platform);
         r.Controller().faults.enableStatusNeverCleared = true;
       },
       kProbeRegister, 30, EFI_DEVICE_ERROR, {}, Ends::NeverConfirmedDisabled, {}, "S 10W- P"},
  };
  for (const OutcomeCase &c : cases) ExpectOutcome(c);
}

// The disable wait's bound, pinned by what controllers see: one that takes a
// millisecond to confirm that it is off still gives a success; one that never
// confirms is read exactly 10,000 times after the disabling write.
TEST(I2cWriteReadTest, TheDisableWaitOutlastsASlowControllerAndEndsForOneThatNeverConfirms) {
  {
    Rig rig;
    rig.ReplaceController({.enableLag = sim::kMillisecond});
    EXPECT_EQ(rig.ProbeTransfer(), EFI_SUCCESS);
    EXPECT_EQ(rig.buffer, BufferAfter(Descriptor(30)));
    EXPECT_FALSE(rig.Controller().Enabled());
  }
  {
    Rig rig;
    rig.Controller().faults.enableStatusNeverCleared = true;
    EXPECT_EQ(rig.ProbeTransfer(), EFI_TIMEOUT);
    const auto accesses = DeviceAccesses(rig.platform.trace());
    // The disabling write is the last write to IC_ENABLE.
    const auto last = std::find_if(accesses.rbegin(), accesses.rend(), [](const sim::Access &a) {
      return a.op == sim::Op::Write && a.address == Reg(sim::dw::IC_ENABLE);
    });
    ASSERT_NE(last, accesses.rend());
    const auto statusReads = std::count_if(last.base(), accesses.end(), [](const sim::Access &a) {
      return a.op == sim::Op::Read && a.address == Reg(sim::dw::IC_ENABLE_STATUS);
    });
    EXPECT_EQ(statusReads, 10'000);
    EXPECT_EQ(last.base(), accesses.end() - statusReads) << "only status reads after the disabling write";
  }
}

// A counter that stands still or reads lower than before is no processor's
// running counter: the transfer ends with EFI_TIMEOUT, after 1,024 readings
// in a row that find it where it was, or at the first that finds it back.
// A virtualised counter may move only every few readings. Readings that find
// it where it was are no stop as long as it moves again: only as many in a
// row as CounterStillReadings end the transfer, however many there are in
// all. At a quarter of the controller clock the descriptor takes some 4 ms,
// thousands of readings.
TEST(I2cWriteReadTest, ACoarseCounterThatMovesEveryFewReadingsIsWaitedFor) {
  Rig rig;
  sim::I2cControllerSetup slow;
  slow.clockHz = 25'000'000;
  rig.ReplaceController(slow);
  rig.platform.tscStep = 10 * sim::kMicrosecond;
  EXPECT_EQ(rig.ProbeTransfer(), EFI_SUCCESS);
  EXPECT_EQ(rig.buffer, BufferAfter(Descriptor(30)));
  const TransferReplay replay = rig.Replay();
  EXPECT_TRUE(replay.followed) << replay.mismatch;

  std::size_t still = 0, longestStill = 0, run = 0;
  std::optional<std::uint64_t> previous;
  for (const sim::Access &a : rig.Accesses()) {
    if (a.op != sim::Op::Tsc) continue;
    run = previous == a.value ? run + 1 : 0;
    still += run > 0 ? 1 : 0;
    longestStill = std::max(longestStill, run);
    previous = a.value;
  }
  EXPECT_GT(still, std::size_t{CounterStillReadings}) << "readings that found the counter still";
  EXPECT_LT(longestStill, 16u) << "it moves every few readings";
}

TEST(I2cWriteReadTest, ACounterThatStopsOrGoesBackEndsTheTransfer) {
  const struct {
    const char *name;
    std::function<void(Rig &)> setup;
    std::uint64_t stillReadings;  // counter readings after the last one that moved it
    Ends ends;
  } cases[] = {
      {"it stops while the device holds SCL low",
       [](Rig &r) {
         r.Device().stopAfterBytes = 12;
         r.Device().stopMode = HidI2cDevice::StopMode::HoldClock;
         r.platform.tscStopsAt = 100 * sim::kMicrosecond;
       },
       1024, Ends::Disabled},
      {"it never moves and the controller never comes up",
       [](Rig &r) {
         r.Controller().faults.enableStatusNeverSet = true;
         r.platform.tscStopsAt = 0;
       },
       1024, Ends::LeftEnabled},
      {"it jumps back while the device holds SCL low",
       [](Rig &r) {
         r.Device().stopAfterBytes = 12;
         r.Device().stopMode = HidI2cDevice::StopMode::HoldClock;
         r.platform.tscJumpsBackAt = 100 * sim::kMicrosecond;
         r.platform.tscJumpsBackBy = 1'000'000;
       },
       0, Ends::Disabled},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig);
    EXPECT_EQ(rig.ProbeTransfer(), EFI_TIMEOUT);
    const TransferReplay replay = rig.Replay();
    EXPECT_TRUE(replay.followed) << replay.mismatch;
    EXPECT_EQ(replay.end, rig.Accesses().size()) << "accesses after the transfer";
    EXPECT_EQ(replay.enabledLeft, c.ends == Ends::LeftEnabled);

    std::vector<std::uint64_t> counter;
    for (const sim::Access &a : rig.Accesses()) {
      if (a.op == sim::Op::Tsc) counter.push_back(a.value);
    }
    ASSERT_GE(counter.size(), 2u);
    EXPECT_LT(counter.back(), replay.deadline) << "ended before the deadline";
    std::size_t moved = counter.size() - 1;  // the last reading that differed from the one before
    while (moved > 0 && counter[moved] == counter[moved - 1]) --moved;
    EXPECT_EQ(counter.size() - 1 - moved, c.stillReadings);
    if (c.stillReadings == 0) EXPECT_LT(counter.back(), counter[counter.size() - 2]);
  }
}

// With a FIFO of two entries the driver outruns the bus: passes that find
// TFNF clear still take bytes and read the counter.
TEST(I2cWriteReadTest, AFullTransmitFifoSkipsOnlyTheTransmitStep) {
  Rig rig;
  rig.ReplaceController({.txFifoDepth = 2});
  EXPECT_EQ(rig.ProbeTransfer(), EFI_SUCCESS);
  EXPECT_EQ(rig.buffer, BufferAfter(Descriptor(30)));
  EXPECT_EQ(rig.DataCommandWrites(), ProbeCommands());
  const TransferReplay replay = rig.Replay();
  EXPECT_TRUE(replay.followed) << replay.mismatch;

  // A pass whose transmit step found the FIFO full: abort test, IC_STATUS with
  // TFNF clear, then straight on to the receive step's IC_STATUS read.
  const auto accesses = rig.Accesses();
  std::size_t fullPasses = 0, fullPassesTakingAByte = 0;
  for (std::size_t i = 0; i + 3 < accesses.size(); ++i) {
    const bool fullPass = accesses[i].address == Reg(0x34) && accesses[i + 1].address == Reg(0x70) &&
                          (accesses[i + 1].value & 0x02) == 0;
    if (!fullPass) continue;
    ++fullPasses;
    EXPECT_EQ(accesses[i + 2].address, Reg(0x70)) << "access " << i + 2;
    if ((accesses[i + 2].value & 0x08) != 0) {
      ++fullPassesTakingAByte;
      EXPECT_EQ(accesses[i + 3].address, Reg(0x10)) << "access " << i + 3;
    }
  }
  EXPECT_GT(fullPasses, 0u);
  EXPECT_GT(fullPassesTakingAByte, 0u);
}

// The deadline is the counter after the enabling write plus 1.6e9; costs are
// set so that one counter read lands exactly on it. That read has not passed
// it, the next one has.
TEST(I2cWriteReadTest, ACounterEqualToTheDeadlineHasNotPassedIt) {
  const struct {
    const char *name;
    std::function<void(Rig &)> setup;
    std::uint64_t nextAfterEqual;  // the register the steps read next
  } cases[] = {
      // Each poll is a status read and a counter read: 250 + 70 ns, 5000
      // polls to the deadline.
      {"in the wait for enable",
       [](Rig &r) {
         r.Controller().faults.enableStatusNeverSet = true;
         r.platform.timing.tsc = 70 * sim::kNanosecond;
       },
       Reg(0x9C)},
      // Two enable polls (250 ns each, one counter read between), then passes
      // of three 250 ns reads and a counter read: with counter reads of
      // 50.125 ns the 1999th pass lands on the deadline.
      {"in the transfer loop",
       [](Rig &r) {
         r.Controller().faults.txFifoKeptFull = true;
         r.platform.timing.tsc = 50'125;
       },
       Reg(0x34)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.FastCounter();
    c.setup(rig);
    EXPECT_EQ(rig.ProbeTransfer(), EFI_TIMEOUT);
    const TransferReplay replay = rig.Replay();
    EXPECT_TRUE(replay.followed) << replay.mismatch;

    const auto accesses = rig.Accesses();
    std::optional<std::size_t> equal;
    for (std::size_t i = 0; i < accesses.size(); ++i) {
      if (accesses[i].op == sim::Op::Tsc && accesses[i].value == replay.deadline) equal = i;
    }
    ASSERT_TRUE(equal) << "no counter read landed on the deadline";
    ASSERT_LT(*equal + 1, accesses.size());
    EXPECT_EQ(accesses[*equal + 1].address, c.nextAfterEqual);
    const auto after = std::find_if(accesses.begin() + static_cast<std::ptrdiff_t>(*equal) + 1,
                                    accesses.end(), [](const sim::Access &a) { return a.op == sim::Op::Tsc; });
    ASSERT_NE(after, accesses.end());
    EXPECT_GT(after->value, replay.deadline);
    EXPECT_EQ(std::count_if(after + 1, accesses.end(), [](const sim::Access &a) { return a.op == sim::Op::Tsc; }), 0)
        << "the call goes on after the deadline passed";
  }
}

}  // namespace
