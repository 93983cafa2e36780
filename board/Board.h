// SPDX-License-Identifier: BSD-2-Clause-Patent
// The board's server: the functions it serves, each in a platform of the
// case's of its own, and the loop that answers QEMU. One thread serves every
// socket in the order the messages come; between messages it sleeps until
// the next one, a resample of an interrupt, or the moment the controller
// models next change by themselves (a byte done, the enable status following
// IC_ENABLE), so that an interrupt goes out on time without any register
// being read.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "board/AccessLog.h"
#include "board/BoardCase.h"
#include "board/ModelClock.h"
#include "board/ServedFunction.h"
#include "sim/Platform.h"

namespace board {

struct ServedSocket {
  FunctionPlace place;
  int fd;
};

class Board {
 public:
  Board(const BoardCase &boardCase, const std::vector<ServedSocket> &sockets, AccessLog &log);

  // Serves until QEMU has closed every socket (true), or a protocol error or
  // a signal ends it (false, with `Ending()` saying why).
  bool Run();
  const std::string &Ending() const { return ending_; }
  // What happened, a line each, for a person.
  std::vector<std::string> Summary() const;

 private:
  void Serve(ServedFunction &served);
  void UpdateInterrupts(ServedFunction *resampled);
  // Model time of the controllers' next change of their own, if any.
  std::optional<sim::Picoseconds> NextModelChange() const;

  BoardCase case_;
  AccessLog &log_;
  ModelClock clock_;
  std::vector<std::unique_ptr<ServedFunction>> served_;
  unsigned resets_ = 0, memorySyncs_ = 0;
  sim::Picoseconds endedAt_ = 0;
  std::string ending_;
};

}  // namespace board
