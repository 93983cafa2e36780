// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "FakeProxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace board::test {

// Writes the header (the command, a zero field and `promised`) followed by the body, with
// `promised` free to differ from `size`, so a test can frame a header that claims more or fewer
// body bytes than follow it.
std::vector<std::uint8_t> Framed(proxy::Command command, const void *body, std::size_t size,
                                 std::uint64_t promised) {
  const proxy::Header header{static_cast<std::int32_t>(command), 0, promised};
  std::vector<std::uint8_t> bytes(sizeof header + size);
  std::memcpy(bytes.data(), &header, sizeof header);
  if (size > 0) std::memcpy(bytes.data() + sizeof header, body, size);
  return bytes;
}

// Returns a copy cut to `keep` bytes; if `keep` is past the end, `resize` pads the copy with zero
// bytes instead.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// Opens a pipe, keeps its read end and makes `count` duplicates of the write end, then closes the
// original so those copies are the only write ends this process holds.
SentDescriptors::SentDescriptors(unsigned count) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  readEnd_ = ends[0];
  for (unsigned i = 0; i < count; ++i) copies_.push_back(fcntl(ends[1], F_DUPFD_CLOEXEC, 0));
  close(ends[1]);
}

// Closes any copies still held before the read end.
SentDescriptors::~SentDescriptors() {
  Sent();
  close(readEnd_);
}

// Closes this process's copies, so a write end left open afterwards is one held by whatever
// received them.
void SentDescriptors::Sent() {
  for (const int fd : copies_) close(fd);
  copies_.clear();
}

// Polls the read end without waiting: POLLHUP appears only once no write end remains open
// anywhere, so one copy still held makes this return false.
bool SentDescriptors::AllClosed() const {
  pollfd end{readEnd_, POLLIN, 0};
  return poll(&end, 1, 0) == 1 && (end.revents & POLLHUP) != 0;
}

// Promises exactly the body's size.
void FakeProxy::Send(proxy::Command command, const void *body, std::size_t size, const std::vector<int> &fds) {
  const std::vector<std::uint8_t> bytes = Framed(command, body, size, size);
  SendRaw(bytes.data(), bytes.size(), fds);
}

// Sends the bytes in one `sendmsg`, with any descriptors attached as SCM_RIGHTS.
void FakeProxy::SendRaw(const void *bytes, std::size_t size, const std::vector<int> &fds) {
  iovec part{const_cast<void *>(bytes), size};
  // Rounds CMSG_SPACE up to whole `cmsghdr` elements so the control buffer is aligned for
  // `cmsghdr`.
  std::vector<cmsghdr> control((CMSG_SPACE(sizeof(int) * fds.size()) + sizeof(cmsghdr) - 1) / sizeof(cmsghdr));
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  if (!fds.empty()) {
    message.msg_control = control.data();
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr *c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  // A short send counts as failure. MSG_NOSIGNAL turns a closed peer into an error instead of
  // SIGPIPE.
  if (sendmsg(fd_, &message, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
    throw std::runtime_error("the fake proxy could not send");
  }
}

// Reads until the whole reply (a header plus an 8-byte value) has arrived, since `recv` may return
// it in pieces. End of stream, or any other command or body size, throws.
std::uint64_t FakeProxy::AwaitReturn() {
  struct {
    proxy::Header header;
    std::uint64_t value;
  } reply{};
  std::size_t done = 0;
  auto *at = reinterpret_cast<char *>(&reply);
  while (done < sizeof reply) {
    const ssize_t got = recv(fd_, at + done, sizeof reply - done, 0);
    if (got <= 0) throw std::runtime_error("the server closed the socket instead of replying");
    done += static_cast<std::size_t>(got);
  }
  if (reply.header.command != static_cast<std::int32_t>(proxy::Command::Return) ||
      reply.header.bodySize != sizeof reply.value) {
    throw std::runtime_error("the server's reply is not a Return of 8 bytes");
  }
  return reply.value;
}

// The 64-bit value returned is cut to its low 32 bits.
std::uint32_t FakeProxy::ConfigRead(std::uint32_t offset, int length) {
  const proxy::ConfigAccess access{offset, 0, length};
  Send(proxy::Command::ConfigRead, &access, sizeof access);
  return static_cast<std::uint32_t>(AwaitReturn());
}

void FakeProxy::ConfigWrite(std::uint32_t offset, int length, std::uint32_t value) {
  const proxy::ConfigAccess access{offset, value, length};
  Send(proxy::Command::ConfigWrite, &access, sizeof access);
  AwaitReturn();
}

std::uint64_t FakeProxy::BarRead(std::uint64_t address, std::uint32_t size) {
  const proxy::BarAccess access{address, 0, size, 1, {}};
  Send(proxy::Command::BarRead, &access, sizeof access);
  return AwaitReturn();
}

void FakeProxy::BarWrite(std::uint64_t address, std::uint32_t size, std::uint64_t value) {
  const proxy::BarAccess access{address, value, size, 1, {}};
  Send(proxy::Command::BarWrite, &access, sizeof access);
  AwaitReturn();
}

void FakeProxy::Reset() {
  Send(proxy::Command::DeviceReset, nullptr, 0);
  AwaitReturn();
}

// Reads four 16-bit words, then sizes the seven dwords from 0x10 through 0x28. Each is read,
// written with all ones, read back and restored. A reset follows. Every call waits for its Return,
// so the server sees these steps strictly in order.
void FakeProxy::Start() {
  for (const std::uint32_t offset : {0x00u, 0x02u, 0x0Au, 0x2Eu}) ConfigRead(offset, 2);
  // QEMU sizes seven dwords from BAR0 on: the six BARs and the one after.
  for (std::uint32_t bar = 0x10; bar <= 0x28; bar += 4) {
    const std::uint32_t original = ConfigRead(bar, 4);
    ConfigWrite(bar, 4, 0xFFFFFFFF);
    ConfigRead(bar, 4);
    ConfigWrite(bar, 4, original);
  }
  Reset();
}

// Can be called more than once: after the first call `fd_` is -1.
void FakeProxy::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Makes one socket pair per place. Each FakeProxy keeps `ends[0]`, and the board serves `ends[1]`.
// `log_` is made before `board_` because the board takes a reference to it. `Run` goes on its own
// thread, and its result is kept in `whole_`.
ServerUnderTest::ServerUnderTest(const BoardCase &boardCase, const std::vector<FunctionPlace> &places) {
  std::vector<ServedSocket> sockets;
  for (const FunctionPlace place : places) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
    proxies_.push_back(std::make_unique<FakeProxy>(ends[0]));
    sockets.push_back({place, ends[1]});
  }
  logFile_ = open_memstream(&logText_, &logSize_);
  log_ = std::make_unique<AccessLog>(logFile_);
  board_ = std::make_unique<Board>(boardCase, sockets, *log_);
  thread_ = std::thread([this] { whole_ = board_->Run(); });
}

// Closes every proxy first so that `Run` can end and the join in `Finish` returns. The stream is
// closed before its buffer is freed.
ServerUnderTest::~ServerUnderTest() {
  for (auto &proxy : proxies_) proxy->Close();
  Finish();
  std::fclose(logFile_);
  std::free(logText_);
}

// Joins only once. Later calls return the stored result.
bool ServerUnderTest::Finish() {
  if (!finished_) {
    thread_.join();
    finished_ = true;
  }
  return whole_;
}

// `fflush` brings `logText_` and `logSize_` up to date with what has been written to the memory
// stream.
std::string ServerUnderTest::Log() {
  std::fflush(logFile_);
  return std::string(logText_, logSize_);
}

std::string ServerUnderTest::Summary() const {
  std::string text;
  for (const std::string &line : board_->Summary()) text += line + "\n";
  return text;
}

}  // namespace board::test
