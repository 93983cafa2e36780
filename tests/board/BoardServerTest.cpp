// SPDX-License-Identifier: BSD-2-Clause-Patent
// The server over a fake proxy socket: what it answers, where the function
// decodes, its interrupt line, and how it ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "FakeProxy.h"
#include "sim/I2cController.h"
#include "sim/Presets.h"

namespace board::test {
namespace {

using sim::dw::IC_COMP_TYPE;
using sim::dw::IC_CON;
using sim::dw::IC_DATA_CMD;
using sim::dw::IC_ENABLE;
using sim::dw::IC_INTR_MASK;
using sim::dw::IC_TAR;
using sim::dw::RESETS;

constexpr FunctionPlace kController1{0x15, 1};
constexpr std::uint64_t kWindow = 0xFE600000;  // where the tests put BAR0
constexpr std::uint16_t kCommand = 0x04, kBar0 = 0x10, kPmcsr = 0x84;
constexpr std::uint16_t kMemorySpace = 0x2, kInterruptDisable = 0x400;

// The function's BAR0 at kWindow, decoding, the controller out of reset.
void MapAndRelease(FakeProxy &proxy) {
  proxy.ConfigWrite(kBar0, 4, kWindow);
  proxy.ConfigWrite(kCommand, 2, proxy.ConfigRead(kCommand, 2) | kMemorySpace);
  proxy.BarWrite(kWindow + RESETS, 4, 7);
}

// Waits, bounded, for the eventfd to count a signal; returns the count.
std::uint64_t Signalled(int eventFd) {
  pollfd ready{eventFd, POLLIN, 0};
  if (poll(&ready, 1, 10'000) != 1) return 0;
  std::uint64_t count = 0;
  return read(eventFd, &count, sizeof count) == sizeof count ? count : 0;
}

TEST(BoardServerTest, AnswersAsTheCaseFunctionIs) {
  ServerUnderTest server({"default", ""}, {kController1});
  FakeProxy &proxy = server.Proxy();
  proxy.Start();
  EXPECT_EQ(proxy.ConfigRead(0x00, 2), sim::kSimVendorId);
  EXPECT_EQ(proxy.ConfigRead(0x02, 2), sim::kSeries5Hub.controllerIds[1]);
  EXPECT_EQ(proxy.ConfigRead(kBar0, 4), (sim::ControllerBar0AtBoot(1) | 0x4));
  EXPECT_EQ(proxy.ConfigRead(kPmcsr, 1), sim::kPmcsrNoSoftReset);
  EXPECT_EQ(proxy.ConfigRead(0xFFC, 4), 0u) << "the last dword of the 4 KiB";

  // A machine reset brings back the function the case has.
  proxy.ConfigWrite(kCommand, 2, 0);
  proxy.ConfigWrite(kBar0, 4, 0xFE800000);
  proxy.Reset();
  EXPECT_EQ(proxy.ConfigRead(kCommand, 2), 0x0006u);
  EXPECT_EQ(proxy.ConfigRead(kBar0, 4), (sim::ControllerBar0AtBoot(1) | 0x4));

  MapAndRelease(proxy);
  EXPECT_EQ(proxy.BarRead(kWindow + IC_COMP_TYPE, 4), 0x44570140u);
  EXPECT_EQ(proxy.BarRead(kWindow + IC_CON, 4), 0x7Fu);
  proxy.Close();
  EXPECT_TRUE(server.Finish());

  const std::string log = server.Log();
  EXPECT_NE(log.find("R32 0x00000000c00a9010 -> 0xfe702004"), std::string::npos) << log;
  EXPECT_NE(log.find("W32 0x00000000fe600204 <- 0x00000007"), std::string::npos) << log;
  EXPECT_NE(log.find("R32 0x00000000fe6000fc -> 0x44570140"), std::string::npos) << log;
  const std::string summary = server.Summary();
  EXPECT_NE(summary.find("00:15.1: 32 by QEMU as it started"), std::string::npos) << summary;
  EXPECT_NE(summary.find("QEMU closed every socket"), std::string::npos) << summary;
}

// What another driver of the controller needs to take the function: the IDs
// it binds by, and an interrupt pin whose routing the firmware notes in
// Interrupt Line; and the summary names the targets its scan must find.
TEST(BoardServerTest, PresentsTheGivenIdsAndAnInterruptPin) {
  ServerUnderTest server({"memory-beside", "", PciIds{0x8086, 0xA0E9}}, {kController1});
  FakeProxy &proxy = server.Proxy();
  proxy.Start();
  EXPECT_EQ(proxy.ConfigRead(0x00, 4), 0xA0E98086u);
  EXPECT_EQ(proxy.ConfigRead(0x3D, 1), 1u) << "INTA#";
  proxy.ConfigWrite(0x3C, 1, 10);
  EXPECT_EQ(proxy.ConfigRead(0x3C, 2), 0x010Au);
  proxy.Reset();
  EXPECT_EQ(proxy.ConfigRead(0x00, 4), 0xA0E98086u) << "a reset keeps presenting them";
  proxy.Close();
  EXPECT_TRUE(server.Finish());
  const std::string summary = server.Summary();
  EXPECT_NE(summary.find("serving 00:15.1 (I2C controller 1) as 8086:a0e9"), std::string::npos) << summary;
  EXPECT_NE(summary.find("targets        00:15.1 I2C bus 1: 0x10 0x50\n"), std::string::npos) << summary;
}

// A register read reaches the controller only where the function decodes it;
// elsewhere (QEMU maps BARs from its own copy of Command and BAR0) the bus
// returns all ones.
TEST(BoardServerTest, RegistersAnswerOnlyWhereTheFunctionDecodes) {
  const struct {
    const char *what;
    std::uint16_t offset;
    int length;
    std::uint32_t value;
  } cases[] = {
      {"in D3hot", kPmcsr, 4, 0x0000000B},
      {"memory space disabled", kCommand, 2, 0x0004},
      {"BAR0 moved away", kBar0, 4, 0xFE800000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ServerUnderTest server({"default", ""}, {kController1});
    FakeProxy &proxy = server.Proxy();
    proxy.Start();
    MapAndRelease(proxy);
    ASSERT_EQ(proxy.BarRead(kWindow + IC_COMP_TYPE, 4), 0x44570140u);
    proxy.ConfigWrite(c.offset, c.length, c.value);
    EXPECT_EQ(proxy.BarRead(kWindow + IC_COMP_TYPE, 4), 0xFFFFFFFFu);
    EXPECT_EQ(proxy.BarRead(kWindow + IC_COMP_TYPE, 2), 0xFFFFu);
    proxy.Close();
    EXPECT_TRUE(server.Finish());
    EXPECT_NE(server.Summary().find("where the function decoded nothing"), std::string::npos);
  }
}

// The interrupt goes out when the bus gets there, with no register read to
// bring the model up to date; a resample finds it still asserted and sends it
// again; Interrupt Disable in Command takes it back.
TEST(BoardServerTest, InterruptFollowsTheControllerInRealTime) {
  ServerUnderTest server({"default", ""}, {kController1});
  FakeProxy &proxy = server.Proxy();
  const int assertFd = eventfd(0, EFD_CLOEXEC), resampleFd = eventfd(0, EFD_CLOEXEC);
  const int theirs[2] = {dup(assertFd), dup(resampleFd)};
  proxy.Send(proxy::Command::SetInterruptFds, nullptr, 0, {theirs[0], theirs[1]});
  close(theirs[0]);
  close(theirs[1]);
  proxy.Start();
  // Quiet while the mask is set: out of reset, the mask lets TX_EMPTY through.
  proxy.ConfigWrite(kCommand, 2, kInterruptDisable | 0x0006);
  MapAndRelease(proxy);
  // Only STOP_DET may interrupt; a write to an absent address ends in a STOP
  // after the address goes unacknowledged, some 30 us of bus later.
  proxy.BarWrite(kWindow + IC_INTR_MASK, 4, sim::dw::STOP_DET);
  proxy.ConfigWrite(kCommand, 2, 0x0006);
  proxy.BarWrite(kWindow + IC_TAR, 4, 0x33);
  proxy.BarWrite(kWindow + IC_CON, 4, 0x65);
  proxy.BarWrite(kWindow + IC_ENABLE, 4, 1);
  pollfd quiet{assertFd, POLLIN, 0};
  EXPECT_EQ(poll(&quiet, 1, 0), 0) << "asserted before the bus did anything";
  proxy.BarWrite(kWindow + IC_DATA_CMD, 4, 0x200);
  EXPECT_EQ(Signalled(assertFd), 1u);

  const std::uint64_t one = 1;
  ASSERT_EQ(write(resampleFd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  EXPECT_EQ(Signalled(assertFd), 1u);

  proxy.ConfigWrite(kCommand, 2, kInterruptDisable | 0x0006);
  proxy.Close();
  EXPECT_TRUE(server.Finish());
  EXPECT_NE(server.Log().find("INTx deasserted"), std::string::npos);
  EXPECT_NE(server.Summary().find("INTx asserted 1 times"), std::string::npos) << server.Summary();
  close(assertFd);
  close(resampleFd);
}

// The log gives configuration accesses at the board's ECAM addresses, where
// its firmware placed ECAM (the image's values: --image), which the
// comparison reads the driver's accesses at.
TEST(BoardServerTest, LogsConfigurationAtTheBoardsEcam) {
  BoardCase boardCase{"default", ""};
  boardCase.values.ecamBase = 0xB0000000;
  ServerUnderTest server(boardCase, {kController1});
  server.Proxy().Start();
  EXPECT_EQ(server.Proxy().ConfigRead(0x00, 2), sim::kSimVendorId);
  server.Proxy().Close();
  EXPECT_TRUE(server.Finish());
  EXPECT_NE(server.Log().find("R16 0x00000000b00a9000 -> 0x1e5a"), std::string::npos) << server.Log();
  EXPECT_NE(server.Summary().find("ECAM at 0xb0000000"), std::string::npos) << server.Summary();
}

TEST(BoardServerTest, ServesUntilQemuHasClosedEverySocket) {
  ServerUnderTest server({"default", ""}, {kController1, {0x19, 0}});
  server.Proxy(0).Start();
  server.Proxy(1).Start();
  server.Proxy(0).Close();
  EXPECT_EQ(server.Proxy(1).ConfigRead(0x02, 2), sim::kSeries5Hub.controllerIds[4]);
  server.Proxy(1).Close();
  EXPECT_TRUE(server.Finish());
}

// QEMU resets each proxy on its own socket: a reset brings back the function
// served there as the case has it, and leaves another function's
// configuration and controller as the guest left them.
TEST(BoardServerTest, AResetRebuildsOnlyItsOwnFunction) {
  const FunctionPlace controller4{0x19, 0};
  constexpr std::uint64_t kOtherWindow = 0xFE610000;
  ServerUnderTest server({"default", ""}, {kController1, controller4});
  FakeProxy &reset = server.Proxy(0), &kept = server.Proxy(1);
  reset.Start();
  kept.Start();
  MapAndRelease(reset);
  const std::uint64_t targetOutOfReset = reset.BarRead(kWindow + IC_TAR, 4);
  reset.BarWrite(kWindow + IC_TAR, 4, 0x33);
  kept.ConfigWrite(kBar0, 4, kOtherWindow);
  kept.ConfigWrite(kCommand, 2, kMemorySpace | kInterruptDisable);
  kept.BarWrite(kOtherWindow + RESETS, 4, 7);
  kept.BarWrite(kOtherWindow + IC_TAR, 4, 0x2C);

  reset.Reset();
  EXPECT_EQ(reset.ConfigRead(kBar0, 4), (sim::ControllerBar0AtBoot(1) | 0x4));
  EXPECT_EQ(reset.ConfigRead(kCommand, 2), 0x0006u);
  MapAndRelease(reset);
  EXPECT_EQ(reset.BarRead(kWindow + IC_TAR, 4), targetOutOfReset) << "the reset controller kept its target";

  EXPECT_EQ(kept.ConfigRead(kBar0, 4), kOtherWindow | 0x4);
  EXPECT_EQ(kept.ConfigRead(kCommand, 2), kMemorySpace | kInterruptDisable);
  EXPECT_EQ(kept.BarRead(kOtherWindow + RESETS, 4) & 3, 3u) << "the other controller went back into reset";
  EXPECT_EQ(kept.BarRead(kOtherWindow + IC_TAR, 4) & 0x3FF, 0x2Cu);
  reset.Close();
  kept.Close();
  EXPECT_TRUE(server.Finish());
}

// What breaks the protocol ends the server, saying what it was, and closes
// the descriptors that came with it.
TEST(BoardServerTest, ProtocolErrorsEndTheServer) {
  using proxy::Command;
  const proxy::ConfigAccess dword{0x00, 0, 4}, threeBytes{0x00, 0, 3};
  const proxy::ConfigAccess wrapsAround{0xFFFFFFFC, 0, 4}, pastTheEnd{0x1000, 0, 1};
  const proxy::BarAccess bar{kWindow, 0, 4, 1, {}}, threeByteBar{kWindow, 0, 3, 1, {}};
  const std::uint64_t value = 0;
  const struct {
    const char *what;
    std::vector<std::uint8_t> bytes;
    unsigned fds;
    const char *said;
  } cases[] = {
      {"unknown command", Framed(static_cast<Command>(9)), 1, "command 9"},
      {"a negative command", Framed(static_cast<Command>(-1)), 1, "command -1"},
      {"a body larger than any message", Framed(Command::SyncSystemMemory, nullptr, 0, 4096), 2,
       "4096 bytes of body"},
      {"a return from QEMU", Framed(Command::Return, value), 1, "return message"},
      {"a 3-byte configuration access", Framed(Command::ConfigRead, threeBytes), 0, "3 bytes"},
      {"an offset whose end wraps around 32 bits", Framed(Command::ConfigRead, wrapsAround), 1,
       "offset 4294967292"},
      {"a byte past the configuration space", Framed(Command::ConfigWrite, pastTheEnd), 0, "offset 4096"},
      {"a configuration read with a BAR body", Framed(Command::ConfigRead, bar), 1, "24 bytes, not 12"},
      {"a BAR read with a configuration body", Framed(Command::BarRead, dword), 0, "12 bytes, not 24"},
      {"a 3-byte BAR write", Framed(Command::BarWrite, threeByteBar), 0, "BAR access of 3 bytes"},
      {"one interrupt descriptor", Framed(Command::SetInterruptFds), 1, "1, not 2"},
      {"three interrupt descriptors", Framed(Command::SetInterruptFds), 3, "3, not 2"},
      {"more descriptors than a message carries", Framed(Command::ConfigRead, dword), proxy::kMaxFds + 1,
       "more descriptors than the protocol allows"},
      {"a header cut short", Cut(Framed(Command::ConfigRead, dword), 8), 1, "in the middle of a message"},
      {"a body cut short", Cut(Framed(Command::ConfigRead, dword), sizeof(proxy::Header) + 4), 1,
       "in the middle of a message"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ServerUnderTest server({"default", ""}, {kController1});
    SentDescriptors sent(c.fds);
    server.Proxy().SendRaw(c.bytes.data(), c.bytes.size(), sent.Copies());
    sent.Sent();
    // A server that took the message would end cleanly here, not hang.
    server.Proxy().Close();
    EXPECT_FALSE(server.Finish());
    EXPECT_NE(server.Server().Ending().find(c.said), std::string::npos) << server.Server().Ending();
    EXPECT_TRUE(sent.AllClosed()) << "a descriptor of the refused message is still open";
  }

  // A memory sync is taken, and its RAM descriptors closed unused.
  ServerUnderTest server({"default", ""}, {kController1});
  SentDescriptors ram(2);
  const proxy::SystemMemory memory{{0, 0x100000000}, {0x80000000, 0x40000000}, {}};
  server.Proxy().Send(Command::SyncSystemMemory, &memory, sizeof memory, ram.Copies());
  ram.Sent();
  server.Proxy().Close();
  EXPECT_TRUE(server.Finish()) << server.Server().Ending();
  EXPECT_TRUE(ram.AllClosed());
}

}  // namespace
}  // namespace board::test
