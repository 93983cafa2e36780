// SPDX-License-Identifier: BSD-2-Clause-Patent
// One end of a proxy socket: whole messages in, replies out. The proxy waits
// for the reply to each configuration, BAR and reset message before the guest
// goes on, so a message is read whole and answered before the next is read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/OwnedFd.h"
#include "board/ProxyMessages.h"

namespace board {

// The peer broke the protocol, or the socket failed: the function cannot be
// served any longer.
struct ProtocolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ProxyMessage {
  proxy::Command command;
  std::array<std::uint8_t, proxy::kLargestBody> body{};
  std::size_t bodySize = 0;
  std::vector<OwnedFd> fds;  // closed with the message unless handed on

  template <class Body>
  Body As() const;
};

class ProxyChannel {
 public:
  explicit ProxyChannel(int fd) : fd_(fd) {}
  ~ProxyChannel();
  ProxyChannel(const ProxyChannel &) = delete;
  ProxyChannel &operator=(const ProxyChannel &) = delete;

  int Fd() const { return fd_; }
  // The next message, or nothing once the peer has closed the socket between
  // messages. A message cut short, one too large, one with more descriptors
  // than the protocol allows, or an unknown command throws ProtocolError,
  // having closed whatever descriptors came with it.
  std::optional<ProxyMessage> Receive();
  void Reply(proxy::ReturnValue value);

 private:
  int fd_;
};

const char *CommandName(proxy::Command command);

}  // namespace board
