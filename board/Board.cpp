// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "board/Board.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runner/Text.h"
#include "runner/Waveform.h"
#include "sim/I2cBoard.h"
#include "sim/I2cController.h"

namespace board {

namespace {

// Written only by the handler and read by Run after each ppoll; a nonzero value is the number of
// the signal that asked the server to stop.
volatile sig_atomic_t stopSignal = 0;
void OnStopSignal(int number) { stopSignal = number; }

std::string IdsName(PciIds ids) {
  char text[16];
  // Four hex digits each, as ParseIds reads them back: vendor 0x8086, device 0xa0e9 gives
  // "8086:a0e9".
  std::snprintf(text, sizeof text, "%04x:%04x", ids.vendor, ids.device);
  return text;
}

}  // namespace

Board::Board(const BoardCase &boardCase, const std::vector<ServedSocket> &sockets, AccessLog &log)
    : case_(boardCase), log_(log) {
  for (const ServedSocket &socket : sockets) {
    // Each socket gets a platform of its own, built from the same case with its clock at the board
    // clock's present.
    served_.push_back(std::make_unique<ServedFunction>(socket.place, socket.fd, BuildCase(case_, clock_.Now())));
  }
}

std::optional<sim::Picoseconds> Board::NextModelChange() const {
  std::optional<sim::Picoseconds> next;
  for (const auto &served : served_) {
    // Only functions whose window is an I2C controller can change by themselves; each is synced
    // before it is asked, and the earliest change over all of them wins.
    auto *controller = dynamic_cast<sim::I2cController *>(served->Function().Window());
    if (controller == nullptr) continue;
    controller->Sync();
    if (const auto at = controller->NextChangeAt(); at && (!next || *at < *next)) next = at;
  }
  return next;
}

void Board::UpdateInterrupts(ServedFunction *resampled) {
  for (auto &served : served_) {
    sim::Clock &clock = served->Model().clock();
    // The board clock follows each function's model clock before that function's interrupt is
    // updated; `resampled` marks only the function whose resample eventfd fired.
    clock_.Follow(clock);
    served->UpdateInterrupt(served->Function(), clock.Now(), served.get() == resampled, log_);
  }
}

void Board::Serve(ServedFunction &served) {
  std::optional<ProxyMessage> message = served.Channel().Receive();
  // The board clock follows the model before the time is taken, so the event or access is logged
  // at the model's present.
  clock_.Follow(served.Model().clock());
  const sim::Picoseconds at = served.Model().clock().Now();
  const std::string name = PlaceName(served.Place());
  // A failed receive is taken as QEMU closing: the function is closed, drops out of the next poll,
  // and when every function is closed Run ends with true.
  if (!message) {
    served.Close();
    log_.Event(at, name + " QEMU closed the socket");
    return;
  }
  // Before the first reset every access is QEMU's own, as it starts.
  const bool guest = resets_ > 0;
  sim::PciFunction &function = served.Function();
  ProxyChannel &channel = served.Channel();
  switch (message->command) {
    case proxy::Command::SyncSystemMemory:
      // The guest's RAM, for a device that reads it; these do not, and its
      // descriptors close with the message. QEMU sends one at every change
      // of the memory map, hundreds a boot: they are counted, not logged.
      ++memorySyncs_;
      return;
    case proxy::Command::SetInterruptFds:
      // Anything but exactly two descriptors is a ProtocolError, which ends Run with false.
      if (message->fds.size() != 2) {
        throw ProtocolError("interrupt descriptors: " + std::to_string(message->fds.size()) + ", not 2");
      }
      // The descriptors are released from the message so the served function owns them instead.
      served.SetInterruptFds(message->fds[0].Release(), message->fds[1].Release());
      log_.Event(at, name + " INTx eventfds received");
      return;
    case proxy::Command::DeviceReset:
      // QEMU sends one to each proxy as the machine starts, after sizing
      // the BARs, and at every reset of the machine after: the function
      // comes back as power-on and the platform's firmware leave it.
      ++resets_;
      served.Reset(BuildCase(case_, at));
      log_.Event(at, name + " device reset: the case's function anew");
      // Writes and resets are acknowledged with 0; reads reply with the value read.
      channel.Reply(0);
      return;
    case proxy::Command::ConfigRead:
      channel.Reply(served.ReadConfig(function, message->As<proxy::ConfigAccess>(), at, guest, log_));
      return;
    case proxy::Command::ConfigWrite:
      served.WriteConfig(function, message->As<proxy::ConfigAccess>(), at, guest, log_);
      channel.Reply(0);
      return;
    case proxy::Command::BarRead:
      channel.Reply(served.ReadBar(function, message->As<proxy::BarAccess>(), at, guest, log_));
      return;
    case proxy::Command::BarWrite:
      served.WriteBar(function, message->As<proxy::BarAccess>(), at, guest, log_);
      channel.Reply(0);
      return;
    case proxy::Command::Return:
      break;
  }
  // The Return command, or any value the switch does not name, is a protocol error.
  throw ProtocolError(std::string("a ") + CommandName(message->command) + " message from QEMU");
}

bool Board::Run() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // The signals land only while the loop waits, never inside a message.
  sigset_t stop, waiting;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Both signals are blocked from here on; `waiting` keeps the mask from before without them, and
  // ppoll installs it only for the length of its wait.
  sigprocmask(SIG_BLOCK, &stop, &waiting);
  sigdelset(&waiting, SIGINT);
  sigdelset(&waiting, SIGTERM);

  // Records when and why the run ended, for Ending and Summary, and returns `whole` as Run's
  // result.
  const auto finish = [this](bool whole, std::string why) {
    endedAt_ = clock_.Now();
    ending_ = std::move(why);
    return whole;
  };
  for (;;) {
    // Rebuilt each pass so closed functions drop out; `owners[i]` belongs to `fds[i]`, and a
    // function's resample fd, when it has one, follows its socket.
    std::vector<pollfd> fds;
    std::vector<std::pair<ServedFunction *, bool>> owners;  // whose, and whether the resample fd
    for (auto &served : served_) {
      if (!served->Open()) continue;
      fds.push_back({served->Channel().Fd(), POLLIN, 0});
      owners.emplace_back(served.get(), false);
      if (served->ResampleFd() >= 0) {
        fds.push_back({served->ResampleFd(), POLLIN, 0});
        owners.emplace_back(served.get(), true);
      }
    }
    if (fds.empty()) return finish(true, "QEMU closed every socket");

    timespec wait{};
    const std::optional<sim::Picoseconds> next = NextModelChange();
    if (next) {
      // The wait is split into seconds and nanoseconds: 1.5 s left gives tv_sec 1 and tv_nsec
      // 500000000, with any part below a nanosecond truncated.
      const sim::Picoseconds left = clock_.Until(*next);
      wait.tv_sec = static_cast<time_t>(left / sim::kSecond);
      wait.tv_nsec = static_cast<long>((left % sim::kSecond) / sim::kNanosecond);
    }
    // With no model change due, the timeout is null and ppoll waits only for a message, a resample
    // or a signal.
    const int ready = ppoll(fds.data(), fds.size(), next ? &wait : nullptr, &waiting);
    // EINTR is expected when a signal arrives during the wait; stopSignal is checked next.
    if (ready < 0 && errno != EINTR) return finish(false, std::string("ppoll: ") + std::strerror(errno));
    if (stopSignal != 0) return finish(false, std::string("stopped by ") + strsignal(stopSignal));
    try {
      for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        ServedFunction &served = *owners[i].first;
        if (owners[i].second) {
          std::uint64_t count = 0;
          // Reading the eventfd resets its counter, so it is not ready again on the next poll; the
          // count itself is not used.
          [[maybe_unused]] const ssize_t got = read(fds[i].fd, &count, sizeof count);
          UpdateInterrupts(&served);
        } else if (served.Open()) {
          Serve(served);
        }
      }
    } catch (const ProtocolError &error) {
      log_.Event(clock_.Now(), std::string("protocol error: ") + error.what());
      return finish(false, std::string("protocol error: ") + error.what());
    }
    // Runs after every pass, even a timeout with nothing ready, so a controller's change that came
    // with time alone raises INTx.
    UpdateInterrupts(nullptr);
  }
}

std::vector<std::string> Board::Summary() const {
  std::vector<std::string> lines;
  char text[256];
  std::string served;
  for (const auto &function : served_) {
    served += (served.empty() ? "" : ", ") + PlaceName(function->Place()) + " (I2C controller " +
              std::to_string(*ControllerAt(function->Place())) + ")";
  }
  lines.push_back("board          preset \"" + case_.preset + "\"" +
                  (case_.fault.empty() ? "" : ", fault \"" + case_.fault + "\"") + "; serving " + served +
                  (case_.presentedIds ? " as " + IdsName(*case_.presentedIds) : "") + "; ECAM at " +
                  runner::Hex(case_.values.ecamBase) +
                  (case_.i2cClockHz ? "; I2C controllers at " + std::to_string(case_.i2cClockHz) + " Hz" : ""));
  // The ending is formatted into a 256-byte buffer, so a longer reason is truncated.
  std::snprintf(text, sizeof text, "ended          %s, %.3f s after the server started", ending_.c_str(),
                static_cast<double>(endedAt_) / sim::kSecond);
  lines.push_back(text);
  for (const auto &function : served_) {
    const FunctionCounts &counts = function->Counts();
    const std::string name = PlaceName(function->Place());
    lines.push_back("accesses       " + name + ": " + runner::Count(counts.beforeReset) +
                    " by QEMU as it started (its BAR sizing), then the guest's: " + runner::Count(counts.config) +
                    " configuration, " + runner::Count(counts.registers) + " register" +
                    (counts.unclaimed ? " (" + runner::Count(counts.unclaimed) + " where the function decoded nothing)"
                                      : ""));
    lines.push_back("configuration  " + name + " " + function->Watch().Verdict(function->Function()));
    if (auto *controller = dynamic_cast<sim::I2cController *>(function->Function().Window())) {
      std::string targets;
      for (const std::uint8_t address : controller->bus().Addresses()) {
        std::snprintf(text, sizeof text, " 0x%02x", address);
        targets += text;
      }
      lines.push_back("targets        " + name + " I2C bus " + std::to_string(*ControllerAt(function->Place())) +
                      ":" + (targets.empty() ? " none" : targets));
    }
    lines.push_back("interrupts     " + name + " INTx asserted " + runner::Count(counts.interrupts) + " times" +
                    (function->ResampleFd() < 0 ? " (QEMU handed over no eventfd)" : ""));
  }
  // Only a served function's controller carries anything in its platform;
  // the buses in the order of their controllers, as one platform has them.
  // The SCL rate as the model drove the lines, which the programmed counts and
  // the controllers' clock decide, not how fast the guest ran.
  std::vector<std::string> buses;
  for (const auto &function : served_) {
    for (std::string &bus : sim::DescribeI2cBuses(function->Model())) buses.push_back(std::move(bus));
    for (std::string &line : runner::DescribeBusTimings(function->Model())) {
      // Only the timing lines that begin with "waveform" are kept.
      if (line.rfind("waveform", 0) == 0) buses.push_back(std::move(line));
    }
  }
  // Buses from different functions are merged and sorted as text.
  std::sort(buses.begin(), buses.end());
  lines.insert(lines.end(), buses.begin(), buses.end());
  lines.push_back("proxy          " + std::to_string(resets_) + " device resets, " + std::to_string(memorySyncs_) +
                  " memory syncs");
  return lines;
}

}  // namespace board
