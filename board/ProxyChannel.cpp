// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "board/ProxyChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace board {

namespace {

// Reads exactly `size` bytes; the descriptors that come with them, when
// `fds` is given. Returns false when the peer closed the socket before the
// first byte.
bool ReadExactly(int fd, void *data, std::size_t size, std::vector<OwnedFd> *fds) {
  auto *at = static_cast<std::uint8_t *>(data);
  std::size_t done = 0;
  // recvmsg may return fewer bytes than asked, so the loop reads on from where it stopped until
  // size bytes are in.
  while (done < size) {
    iovec part{at + done, size - done};
    // Room for kMaxFds descriptors. alignas keeps the cmsghdr inside the buffer aligned.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * proxy::kMaxFds)];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Without fds no control buffer is offered.
    if (fds != nullptr) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
    }
    // MSG_CMSG_CLOEXEC sets close-on-exec on each received descriptor.
    const ssize_t got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    // An interrupted call is retried without losing what was already read.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw ProtocolError(std::string("reading the proxy socket: ") + std::strerror(errno));
    if (fds != nullptr) {
      // Descriptors go into OwnedFds before any check below can throw, so a refused message still
      // closes them when the vector is destroyed.
      for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // The control payload length, divided by sizeof(int), gives how many descriptors the entry
        // holds.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int received;
          // memcpy is used because CMSG_DATA need not be aligned for an int.
          std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
          fds->emplace_back(received);
        }
      }
      // MSG_CTRUNC means more descriptors came than the buffer, sized for kMaxFds, could hold.
      if ((message.msg_flags & MSG_CTRUNC) != 0) {
        throw ProtocolError("a proxy message carried more descriptors than the protocol allows");
      }
    }
    // Zero bytes means end of stream. That is clean between messages and an error inside one.
    if (got == 0) {
      if (done == 0) return false;
      throw ProtocolError("the proxy closed the socket in the middle of a message");
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

template <class Body>
Body ProxyMessage::As() const {
  // The body must be exactly the struct's size. A shorter or a longer body is refused.
  if (bodySize != sizeof(Body)) {
    throw ProtocolError(std::string(CommandName(command)) + " message of " +
                        std::to_string(bodySize) + " bytes, not " + std::to_string(sizeof(Body)));
  }
  Body value;
  // The body is copied out of the byte array rather than cast, since the array gives no alignment
  // for Body.
  std::memcpy(&value, body.data(), sizeof(Body));
  return value;
}
// As is defined in this file, so only these three bodies can be used by other files.
template proxy::ConfigAccess ProxyMessage::As<proxy::ConfigAccess>() const;
template proxy::BarAccess ProxyMessage::As<proxy::BarAccess>() const;
template proxy::SystemMemory ProxyMessage::As<proxy::SystemMemory>() const;

ProxyChannel::~ProxyChannel() {
  // The channel owns the socket descriptor it was given.
  if (fd_ >= 0) close(fd_);
}

std::optional<ProxyMessage> ProxyChannel::Receive() {
  proxy::Header header{};
  // A header read in parts brings the descriptors of each.
  std::vector<OwnedFd> fds;
  // Descriptors on any part of the header are collected. nullopt is returned only when the peer
  // closed before a new header.
  if (!ReadExactly(fd_, &header, sizeof header, &fds)) return std::nullopt;
  // Commands run from 0 to DeviceReset. A body over kLargestBody (192 bytes) would not fit the
  // message's array.
  if (header.command < 0 || header.command > static_cast<std::int32_t>(proxy::Command::DeviceReset) ||
      header.bodySize > proxy::kLargestBody || fds.size() > proxy::kMaxFds) {
    // Throwing here destroys fds, which closes the descriptors that came with the message.
    throw ProtocolError("a proxy message with command " + std::to_string(header.command) + ", " +
                        std::to_string(header.bodySize) + " bytes of body and " +
                        std::to_string(fds.size()) + " descriptors");
  }
  ProxyMessage message{static_cast<proxy::Command>(header.command), {}, header.bodySize,
                       std::move(fds)};
  // The body is read without descriptors. A close during it is an error, since the header
  // announced it.
  if (header.bodySize > 0 && !ReadExactly(fd_, message.body.data(), header.bodySize, nullptr)) {
    throw ProtocolError("the proxy closed the socket in the middle of a message");
  }
  return message;
}

void ProxyChannel::Reply(proxy::ReturnValue value) {
  struct {
    proxy::Header header;
    proxy::ReturnValue value;
  } reply{{static_cast<std::int32_t>(proxy::Command::Return), 0, sizeof(proxy::ReturnValue)}, value};
  // There is no padding between header and value, so 16 + 8 bytes go out as one block.
  static_assert(sizeof reply == sizeof(proxy::Header) + sizeof(proxy::ReturnValue));
  const auto *at = reinterpret_cast<const std::uint8_t *>(&reply);
  std::size_t done = 0;
  while (done < sizeof reply) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error here instead of a SIGPIPE. Partial
    // sends are continued from where they stopped.
    const ssize_t sent = send(fd_, at + done, sizeof reply - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) throw ProtocolError(std::string("answering the proxy: ") + std::strerror(errno));
    done += static_cast<std::size_t>(sent);
  }
}

const char *CommandName(proxy::Command command) {
  switch (command) {
    case proxy::Command::SyncSystemMemory: return "memory sync";
    case proxy::Command::Return: return "return";
    case proxy::Command::ConfigWrite: return "configuration write";
    case proxy::Command::ConfigRead: return "configuration read";
    case proxy::Command::BarWrite: return "BAR write";
    case proxy::Command::BarRead: return "BAR read";
    case proxy::Command::SetInterruptFds: return "interrupt descriptors";
    case proxy::Command::DeviceReset: return "device reset";
  }
  // Reached for values outside the enumerators, such as an int cast to Command.
  return "unknown";
}

}  // namespace board
