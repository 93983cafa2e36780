// SPDX-License-Identifier: BSD-2-Clause-Patent
// QEMU's side of a proxy socket, as the server expects it: messages out with
// their descriptors, the reply to each awaited. The server runs on a thread
// of its own, as it runs in a process of its own beside QEMU.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/Board.h"
#include "board/ProxyMessages.h"

namespace board::test {

class FakeProxy {
 public:
  explicit FakeProxy(int fd) : fd_(fd) {}
  ~FakeProxy() { Close(); }

  void Send(proxy::Command command, const void *body, std::size_t size, const std::vector<int> &fds = {});
  std::uint64_t AwaitReturn();
  // Bytes as they are, however they break the protocol, with `fds` (as many
  // as wanted, past what the protocol allows) riding on them.
  void SendRaw(const void *bytes, std::size_t size, const std::vector<int> &fds = {});

  std::uint32_t ConfigRead(std::uint32_t offset, int length);
  void ConfigWrite(std::uint32_t offset, int length, std::uint32_t value);
  std::uint64_t BarRead(std::uint64_t address, std::uint32_t size);
  void BarWrite(std::uint64_t address, std::uint32_t size, std::uint64_t value);
  void Reset();
  // What QEMU does as the proxy starts: the IDs, then each BAR sized by
  // writing all ones, then the machine's reset.
  void Start();
  void Close();

 private:
  int fd_;
};

// A message as the proxy frames it, its header promising `promised` bytes of
// body (whatever it carries, for a message that breaks the protocol).
std::vector<std::uint8_t> Framed(proxy::Command command, const void *body, std::size_t size,
                                 std::uint64_t promised);
template <class Body>
std::vector<std::uint8_t> Framed(proxy::Command command, const Body &body) {
  return Framed(command, &body, sizeof body, sizeof body);
}
inline std::vector<std::uint8_t> Framed(proxy::Command command) { return Framed(command, nullptr, 0, 0); }
// Its first `keep` bytes: a message the socket closes in the middle of.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t keep);

// Copies of a pipe's write end, to send with a message: the read end sees the
// end of the file once every copy the server received is closed too.
class SentDescriptors {
 public:
  explicit SentDescriptors(unsigned count);
  ~SentDescriptors();
  SentDescriptors(const SentDescriptors &) = delete;
  SentDescriptors &operator=(const SentDescriptors &) = delete;

  const std::vector<int> &Copies() const { return copies_; }
  // Ours closed, once they are on their way.
  void Sent();
  bool AllClosed() const;

 private:
  int readEnd_ = -1;
  std::vector<int> copies_;
};

// A server for `boardCase` on threads of its own, serving each place through
// a fake proxy.
class ServerUnderTest {
 public:
  ServerUnderTest(const BoardCase &boardCase, const std::vector<FunctionPlace> &places);
  ~ServerUnderTest();

  FakeProxy &Proxy(std::size_t index = 0) { return *proxies_.at(index); }
  // Waits for the server to end (QEMU having closed every socket, or an
  // error): whether it ended cleanly.
  bool Finish();
  const Board &Server() const { return *board_; }
  std::string Log();
  std::string Summary() const;

 private:
  char *logText_ = nullptr;
  std::size_t logSize_ = 0;
  std::FILE *logFile_ = nullptr;
  std::unique_ptr<AccessLog> log_;
  std::unique_ptr<Board> board_;
  std::vector<std::unique_ptr<FakeProxy>> proxies_;
  std::thread thread_;
  bool whole_ = false, finished_ = false;
};

}  // namespace board::test
